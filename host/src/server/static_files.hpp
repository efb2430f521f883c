#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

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

// Whether users other than this one (and root) could put files into the folder: it is missing, it
// has the group or other write bit (a sticky bit does not help, new files could still appear), or
// it belongs to someone else.
bool others_can_change(const std::filesystem::path& folder);

// The first candidate holding index.html that no other user can change, else the build-time
// fallback (canonical when it resolves).
std::filesystem::path find_web_root(const WebRootPlaces& places);

// Whether `relative`, joined to `web_root` with "/" and "\" both taken as separators and every "."
// and ".." resolved, stays inside the web root; gives the rest below the root, its segments joined
// by "/" ("" for the root itself). Linear in the length, with no allocation per segment.
std::optional<std::string> contained_path(const std::filesystem::path& web_root, std::string_view relative);

// The file a static request names: the decoded path when it lies inside the web root and exists
// (a folder means its index.html), otherwise the web root's index.html.
std::filesystem::path resolve_static_path(const std::filesystem::path& web_root, std::string_view target);

std::string_view content_type_for(const std::filesystem::path& file);

// The web root chosen at start, served with its files cached by path. Thread-safe. The root folder
// is opened once and files are looked up in it, not by its name: when an update puts another tree
// under that name, this program goes on serving its own console, which matches it.
class StaticFiles {
 public:
  // The root is taken at its real path; nothing is served when it is missing or others can change it.
  explicit StaticFiles(const std::filesystem::path& web_root);
  ~StaticFiles();
  StaticFiles(const StaticFiles&) = delete;
  StaticFiles& operator=(const StaticFiles&) = delete;

  // The root's path as it was at start.
  const std::optional<std::filesystem::path>& root() const { return root_; }
  // A regular file whose real path lies inside the web root folder (wherever it is now), or 404.
  Reply serve(std::string_view target) const;

 private:
  struct CachedFile;
  Reply serve_file(const std::string& relative) const;
  std::string root_prefix_now() const;

  std::optional<std::filesystem::path> root_;
  int root_fd_ = -1;
  std::string root_prefix_;  // the real root with a trailing "/", as it was at start
  mutable std::shared_mutex mutex_;
  mutable std::unordered_map<std::string, std::shared_ptr<const CachedFile>> cache_;
  mutable std::size_t cached_bytes_ = 0;
};

}  // namespace corvane
