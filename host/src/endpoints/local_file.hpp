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

// The home folder of the account the program runs as, from the user database.
std::optional<std::filesystem::path> account_home_folder();

// Where the save dialog opens: the fixed folder below HOME (below the account's home when HOME is
// not an absolute path), created when missing. Never the working folder; nothing when no home is known.
std::optional<std::filesystem::path> dialog_start_folder(
    const std::optional<std::string>& home, const std::optional<std::filesystem::path>& account_home = account_home_folder());

// Writes to a temporary file beside the target, flushes it to disk and renames it over the
// target, so a failed write leaves the file that was there untouched. The temporary file has no
// name until the rename where the file system allows, and is removed on every failure.
bool write_file_replacing(const std::filesystem::path& target, std::string_view data);

// Whether a file name is one of the temporary files of write_file_replacing (".corvane-save-*.tmp").
bool is_save_temp_name(std::string_view name);
// Removes temporary files that a program ended during a save left in `folder`.
void remove_stale_save_files(const std::filesystem::path& folder);

// The file-save endpoint. `dialog` is nothing when there is no window: a request asking for the
// dialog is then written into the fixed folder. Nothing is written for a client that gave up.
Reply handle_local_file(std::string_view body, const std::optional<std::string>& home, SaveDialog* dialog,
                        const ClientWaiting& client_waiting = [] { return true; });

}  // namespace corvane
