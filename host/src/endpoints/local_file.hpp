#pragma once

#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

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

// Where the save dialog opens: the Downloads folder below HOME (below the account's home when HOME
// is not an absolute path). Nothing is created for it: the dialog falls back to the home folder when
// Downloads is missing. Never the working folder; nothing when no home is known.
std::optional<std::filesystem::path> dialog_start_folder(
    const std::optional<std::string>& home, const std::optional<std::filesystem::path>& account_home = account_home_folder());

// The dialog's filter for a kept file: the page's name for the type (the request's `fileType`, a
// text of at most kFileTypeNameLimit bytes without control characters) and the suggested name's
// extension (letters and digits, at most 10). Nothing when either is missing or unusable.
inline constexpr std::size_t kFileTypeNameLimit = 128;
std::optional<SaveFileType> dialog_file_type(const std::optional<std::string>& name, std::string_view file_name);

// Writes to a temporary file beside the target, flushes it to disk and renames it over the
// target, so a failed write leaves the file that was there untouched. The temporary file has no
// name until the rename where the file system allows, and is removed on every failure. A private
// file is readable by its owner only (0600), whatever the file it replaces allowed; otherwise a
// replaced file keeps its permissions.
bool write_file_replacing(const std::filesystem::path& target, std::string_view data, bool private_file = false);

// Whether a file name is one of the temporary files of write_file_replacing (".corvane-save-*.tmp").
bool is_save_temp_name(std::string_view name);
// Removes temporary files that a program ended during a save left in `folder`.
void remove_stale_save_files(const std::filesystem::path& folder);

inline constexpr std::string_view kKeptFileUnknown = "kept file unknown";
inline constexpr std::string_view kKeptFileUnknownCode = "kept-file-unknown";

// The files the operator chose to keep writing during this run (the auto-saved workbook). Each
// is named by an opaque random handle; a handle names exactly one path and is never built from
// anything the page sends, so a page cannot turn it into another path. Nothing survives the run.
class KeptFiles {
 public:
  // Handles beyond this many forget the oldest first; a net needs one per activity.
  static constexpr std::size_t kLimit = 256;
  static constexpr std::size_t kHandleBytes = 16;

  // A new handle for `path`, or nothing when the system gives no random bytes.
  std::optional<std::string> keep(const std::filesystem::path& path);
  std::optional<std::filesystem::path> find(std::string_view handle) const;

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::filesystem::path> files_;
  std::deque<std::string> order_;
};

// The file-save endpoint. `dialog` is nothing when there is no window: a request asking for the
// dialog is then written into the fixed folder. Nothing is written for a client that gave up.
// `keep` true asks for a kept file: the reply carries a `handle`; a later request with that
// `handle` rewrites the same file without a dialog (its `filename` and `picker` are not used).
// Without `kept`, no file can be kept and every handle is unknown. `private` true (a credential,
// such as the exported verification key) writes the file readable by its owner only.
Reply handle_local_file(std::string_view body, const std::optional<std::string>& home, SaveDialog* dialog,
                        const ClientWaiting& client_waiting = [] { return true; }, KeptFiles* kept = nullptr);

}  // namespace corvane
