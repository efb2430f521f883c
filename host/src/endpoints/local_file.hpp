#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "endpoints/save_dialog.hpp"
#include "server/reply.hpp"

namespace corvane {

inline constexpr std::string_view kDefaultFileName = "Corvane-export.dat";

// Replaces `"` `*` `/` `:` `<` `>` `?` `\` `|` and control characters by "_", trims white space;
// an empty result is "Corvane-export.dat".
std::string clean_file_name(std::string_view name);

// HOME (or ".") joined with Downloads.
std::filesystem::path downloads_folder(const std::optional<std::string>& home);
// The fixed folder for saves without the dialog: Downloads/Corvane.
std::filesystem::path fixed_save_folder(const std::optional<std::string>& home);

// Writes to a temporary file beside the target, flushes it to disk and renames it over the
// target, so a failed write leaves the file that was there untouched.
bool write_file_replacing(const std::filesystem::path& target, std::string_view data);

// The file-save endpoint. `dialog` is nothing when there is no window: a request asking for the
// dialog is then written into the fixed folder.
Reply handle_local_file(std::string_view body, const std::optional<std::string>& home, SaveDialog* dialog);

}  // namespace corvane
