#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/reply.hpp"

namespace corvane {

// Where to look for the web root; a missing folder skips its candidates.
struct WebRootPlaces {
  std::optional<std::filesystem::path> program_folder;
  std::optional<std::filesystem::path> working_folder;
  std::filesystem::path source_fallback;
};

// The places of this process: the program file's folder, the working folder, the build-time fallback.
WebRootPlaces current_web_root_places();

// The first candidate holding index.html, else the build-time fallback (canonical when it resolves).
std::filesystem::path find_web_root(const WebRootPlaces& places);

// The file a static request names: the decoded path when it lies inside the web root and is a
// file (a folder means its index.html), otherwise the web root's index.html.
std::filesystem::path resolve_static_path(const std::filesystem::path& web_root, std::string_view target);

// Whether `relative`, joined to `web_root` with "/" and "\" both taken as separators and every "."
// and ".." resolved, stays inside the web root; gives the remaining segments when it does.
std::optional<std::vector<std::string>> contained_segments(const std::filesystem::path& web_root,
                                                           std::string_view relative);

std::string_view content_type_for(const std::filesystem::path& file);

Reply serve_static(const WebRootPlaces& places, std::string_view target);

}  // namespace corvane
