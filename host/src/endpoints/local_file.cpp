/*
 * Turns a save request into a file on disk and answers with its path. handle_local_file checks the
 * body and decodes the data, then finds the target through an earlier handle, the save dialog or
 * the fixed folder. write_file_replacing fills a new file in the target's folder and renames it
 * over the target, so a reader sees the old content or the new. KeptFiles maps random handles to
 * paths under a mutex, which lets a later request write the same file again.
 * remove_stale_save_files clears temporary names that an interrupted save left.
 */
#include "endpoints/local_file.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cctype>
#include <cerrno>
#include <random>
#include <system_error>

#include "endpoints/base64.hpp"
#include "server/limits.hpp"
#include "server/text.hpp"

namespace corvane {

namespace fs = std::filesystem;

namespace {

constexpr int kTempNameAttempts = 32;
constexpr std::string_view kTempPrefix = ".corvane-save-";
constexpr std::string_view kTempSuffix = ".tmp";
constexpr std::size_t kPasswdBuffer = 16384;

// Thrown from the parser's callback to stop parsing at once; returning false there would only drop
// the value and read on.
struct TooDeep {};

// The slash has to be among these: the cleaned name is appended to a folder and would otherwise
// reach into another one.
bool forbidden(char32_t c) {
  switch (c) {
    case U'"': case U'*': case U'/': case U':': case U'<': case U'>': case U'?': case U'\\': case U'|': return true;
    default: return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
  }
}

// The text is put into the JSON unescaped, so pass only fixed texts without quotes or backslashes.
Reply error_reply(int status, std::string_view error) {
  return json_reply(status, std::string(R"({"ok":false,"error":")") + std::string(error) + "\"}");
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// A temporary name beside the target; removed again unless the rename took it.
class TempName {
 public:
  TempName() = default;
  TempName(const TempName&) = delete;
  TempName& operator=(const TempName&) = delete;
  ~TempName() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  void set(fs::path path) { path_ = std::move(path); }
  const fs::path& path() const { return path_; }
  // Call after the rename, when the temporary name is gone; the destructor would otherwise unlink
  // whatever has taken that name since.
  void release() { path_.clear(); }

 private:
  fs::path path_;
};

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  // Closes now, reporting the result (a delayed write error shows here).
  bool close() {
    const int fd = fd_;
    // Forgotten before the close, even if that reports an error: Linux may hand the number out
    // again, and a second close would hit another file.
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

// Twelve hex digits from the low 48 bits of one draw. This only has to make clashes rare, since
// creating or linking a name that is taken fails and is tried again.
std::string random_suffix() {
  static thread_local std::mt19937_64 generator{std::random_device{}()};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s;
  auto bits = generator();
  for (int i = 0; i < 12; ++i, bits >>= 4) s.push_back(kHex[bits & 0xF]);
  return s;
}

// Random bytes from the kernel, or nothing; a handle must never be guessable.
std::optional<std::string> random_hex(std::size_t bytes) {
  std::string raw(bytes, '\0');
  std::size_t got = 0;
  // getrandom may be interrupted or return fewer bytes than asked for, so the loop fetches the
  // rest.
  while (got < bytes) {
    const ssize_t n = ::getrandom(raw.data() + got, bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    got += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes * 2);
  for (const char c : raw) {
    // Where char is signed, a byte such as 0xF0 would be negative and give a negative index; as
    // unsigned it gives "f0".
    const auto b = static_cast<unsigned char>(c);
    hex.push_back(kHex[b >> 4]);
    hex.push_back(kHex[b & 0xF]);
  }
  return hex;
}

Reply written_reply(const fs::path& path, const std::optional<std::string>& handle) {
  std::error_code ec;
  const fs::path full = fs::absolute(path, ec);
  // A Linux path may hold bytes that are not UTF-8, and dump() throws on those, so the path goes
  // through utf8_lossy first.
  const std::string shown = utf8_lossy((ec ? path : full).string());
  std::string body = R"({"ok":true,"path":)" + nlohmann::json(shown).dump();
  if (handle) body += R"(,"handle":)" + nlohmann::json(*handle).dump();
  return json_reply(200, body + "}");
}

}  // namespace

// order_ and files_ change together under the lock: the front of order_ is the oldest key of
// files_. At kLimit that one is dropped, so its handle stops working while the file itself stays.
// Keeping the same path twice gives two handles.
std::optional<std::string> KeptFiles::keep(const fs::path& path) {
  auto handle = random_hex(kHandleBytes);
  if (!handle) return std::nullopt;
  std::lock_guard lock(mutex_);
  if (order_.size() >= kLimit) {
    files_.erase(order_.front());
    order_.pop_front();
  }
  files_.emplace(*handle, path);
  order_.push_back(*handle);
  return handle;
}

// Returns a copy, because another thread may drop the entry once the lock is released. A lookup
// does not renew a handle's place in the order.
std::optional<fs::path> KeptFiles::find(std::string_view handle) const {
  std::lock_guard lock(mutex_);
  const auto it = files_.find(std::string(handle));
  if (it == files_.end()) return std::nullopt;
  return it->second;
}

std::string clean_file_name(std::string_view name) {
  const std::string text = utf8_lossy(name);
  std::string cleaned;
  cleaned.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t at = i;
    // next_code_point moves `i` past one character, so the bytes from `at` to `i` are that
    // character and are replaced or copied whole: "a/b:c" becomes "a_b_c".
    if (forbidden(next_code_point(text, i))) {
      cleaned.push_back('_');
    } else {
      cleaned.append(text, at, i - at);
    }
  }
  const std::string_view trimmed = trim_unicode_space(cleaned);
  return trimmed.empty() ? std::string(kDefaultFileName) : std::string(trimmed);
}

fs::path downloads_folder(const std::optional<std::string>& home) {
  return fs::path(home.value_or(".")) / "Downloads";
}

fs::path fixed_save_folder(const std::optional<std::string>& home) { return downloads_folder(home) / "Corvane"; }

std::optional<fs::path> account_home_folder() {
  std::string buffer(kPasswdBuffer, '\0');
  passwd entry{};
  passwd* found = nullptr;
  // A return of 0 with a null `found` means that the user has no entry. The entry's strings lie in
  // `buffer`, so the path is copied out before that goes away.
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr || found->pw_dir[0] != '/') {
    return std::nullopt;
  }
  return fs::path(found->pw_dir);
}

std::optional<fs::path> dialog_start_folder(const std::optional<std::string>& home,
                                            const std::optional<fs::path>& account_home) {
  // A relative HOME would be read against the working folder; the account's home is used instead.
  const std::optional<fs::path> base =
      home && fs::path(*home).is_absolute() ? std::optional<fs::path>(*home) : account_home;
  if (!base || !base->is_absolute()) return std::nullopt;
  return *base / "Downloads";
}

// Gives a filter only when the file name ends in 1 to 10 letters or digits after its last dot,
// which keeps wildcards out of the pattern. "log.xlsx" gives "*.xlsx"; ".xlsx" and "log." give
// nothing.
std::optional<SaveFileType> dialog_file_type(const std::optional<std::string>& name, std::string_view file_name) {
  if (!name || name->empty() || name->size() > kFileTypeNameLimit) return std::nullopt;
  for (const char c : *name) {
    // Compared as unsigned, since the bytes of non-ASCII text would be negative where char is
    // signed and be taken for control characters.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return std::nullopt;
  }
  const std::size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  const std::string_view extension = file_name.substr(dot + 1);
  constexpr std::size_t kExtensionLimit = 10;
  if (extension.empty() || extension.size() > kExtensionLimit) return std::nullopt;
  for (const char c : extension) {
    if (!std::isalnum(static_cast<unsigned char>(c))) return std::nullopt;
  }
  return SaveFileType{*name, "*." + std::string(extension)};
}

bool is_save_temp_name(std::string_view name) {
  return name.size() > kTempPrefix.size() + kTempSuffix.size() && name.starts_with(kTempPrefix) &&
         name.ends_with(kTempSuffix);
}

// Call only while no save runs in this folder: a temporary name in use looks the same as one left
// behind. An error in reading the folder ends the walk quietly.
void remove_stale_save_files(const fs::path& folder) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Has its own error code, so one entry that cannot be examined or removed does not end the
    // walk, which stops on `ec`.
    std::error_code type_ec;
    // symlink_status does not follow links, so a link with such a name is left alone.
    if (is_save_temp_name(name) && it->symlink_status(type_ec).type() == fs::file_type::regular) {
      fs::remove(it->path(), type_ec);
    }
  }
}

// The target is untouched until the rename, so a false returned before that leaves the old file as
// it was. The folder must already exist.
bool write_file_replacing(const fs::path& target, std::string_view data, bool private_file) {
  std::error_code ec;
  fs::path destination = target;
  // A link is followed, as writing through it would, so the link itself stays.
  if (fs::is_symlink(target, ec)) {
    destination = fs::weakly_canonical(target, ec);
    if (ec) return false;
  }
  fs::path folder = destination.parent_path();
  // A bare file name has no parent path; open() needs "." for the working folder.
  if (folder.empty()) folder = ".";

  // Written first without any name, so a program that ends during the write leaves nothing behind;
  // a named temporary file is the fallback where the file system cannot do that.
  TempName temp;
  const mode_t create_mode = private_file ? 0600 : 0666;
  FileDescriptor file(::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, create_mode));
  const bool unnamed = file.get() >= 0;
  if (!unnamed) {
    // These errors are taken to mean that O_TMPFILE is not supported here. Others, such as a
    // missing folder or no permission, end the save.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return false;
    for (int attempt = 0; attempt < kTempNameAttempts && file.get() < 0; ++attempt) {
      const fs::path name = folder / (std::string(kTempPrefix) + random_suffix() + std::string(kTempSuffix));
      file.reset(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, create_mode));
      // Recorded as soon as the file exists, so each later return before release() removes it.
      if (file.get() >= 0) temp.set(name);
      if (file.get() < 0 && errno != EEXIST) return false;
    }
    if (file.get() < 0) return false;
  }

  struct stat existing {};
  // A private file gets exactly 0600 whatever the umask or the mode of the file it replaces, and a
  // failure stops the save before any data is written.
  if (private_file) {
    if (::fchmod(file.get(), 0600) != 0) return false;
  } else if (::stat(destination.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
    ::fchmod(file.get(), existing.st_mode & 07777);  // a replaced file keeps its permissions
  }
  // The data must be on disk before the rename, or a crash could leave the target's name on
  // incomplete content.
  if (!write_all(file.get(), data) || ::fsync(file.get()) != 0) return false;
  if (unnamed) {
    // Named only now, for the instant of the rename.
    const std::string self = "/proc/self/fd/" + std::to_string(file.get());
    for (int attempt = 0; attempt < kTempNameAttempts && temp.path().empty(); ++attempt) {
      const fs::path name = folder / (std::string(kTempPrefix) + random_suffix() + std::string(kTempSuffix));
      // The entry under /proc/self/fd is a symbolic link, so AT_SYMLINK_FOLLOW is needed to link
      // the open file itself. linkat does not replace an existing name, which is why the file gets
      // a temporary one first and rename does the replacing.
      if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        temp.set(name);
      } else if (errno != EEXIST) {
        return false;
      }
    }
    if (temp.path().empty()) return false;
  }
  // Closed before the rename, so that an error reported only at close still leaves the old file in
  // place.
  if (!file.close()) return false;
  if (::rename(temp.path().c_str(), destination.c_str()) != 0) return false;
  temp.release();
  if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);  // the rename itself survives a power cut
    ::close(dir);
  }
  return true;
}

// A bad body gives 400, an unknown handle 404 and a failed write 502; a cancelled dialog is no
// error and gives 200 with "ok" false. Without `dialog` the fixed folder is used, and without
// `kept` no handle is known.
Reply handle_local_file(std::string_view body, const std::optional<std::string>& home, SaveDialog* dialog,
                        const ClientWaiting& client_waiting, KeptFiles* kept) {
  // JSON does not start with a byte order mark; the parser would skip one silently.
  if (body.starts_with("\xEF\xBB\xBF")) return error_reply(400, "invalid json");
  nlohmann::json request;
  try {
    // A body of "[[[[…" would otherwise build millions of nested values.
    request = nlohmann::json::parse(
        body,
        [](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
          const bool opens = event == nlohmann::json::parse_event_t::object_start ||
                             event == nlohmann::json::parse_event_t::array_start;
          // The outermost bracket has depth 0, so exactly kJsonNestingLimit levels pass: with a
          // limit of 2, "[[" is accepted and a third "[" throws.
          if (opens && depth >= kJsonNestingLimit) throw TooDeep{};
          return true;
        },
        false);
  } catch (const TooDeep&) {
    return error_reply(400, "invalid json");
  }
  if (request.is_discarded()) return error_reply(400, "invalid json");

  // Valid JSON that is not an object has none of the members and takes every default.
  const auto member = [&](const char* name) -> const nlohmann::json* {
    if (!request.is_object()) return nullptr;
    const auto it = request.find(name);
    return it == request.end() ? nullptr : &*it;
  };
  const auto* filename = member("filename");
  const std::string name =
      clean_file_name(filename && filename->is_string() ? filename->get_ref<const std::string&>() : kDefaultFileName);
  const auto* picker = member("picker");
  // A value that is not a boolean counts as absent, so the dialog is the default.
  const bool wants_dialog = picker && picker->is_boolean() ? picker->get<bool>() : true;

  std::string data;
  // Decoded before any dialog opens or any file is touched. Missing data, or data that is not a
  // string, saves an empty file.
  if (const auto* encoded = member("dataBase64"); encoded && encoded->is_string()) {
    auto decoded = decode_base64_strict(encoded->get_ref<const std::string&>());
    if (!decoded) return error_reply(400, "invalid data");
    data = std::move(*decoded);
  }

  // A handle names its file alone: no name, folder or dialog of the request is used with it.
  if (const auto* handle = member("handle"); handle != nullptr) {
    // A handle that is null or not a string still ends here with 404; falling through would save
    // to a place the client did not mean.
    const auto path = kept != nullptr && handle->is_string() ? kept->find(handle->get_ref<const std::string&>())
                                                             : std::nullopt;
    if (!path) {
      return json_reply(404, std::string(R"({"ok":false,"error":")") + std::string(kKeptFileUnknown) +
                                 R"(","code":")" + std::string(kKeptFileUnknownCode) + "\"}");
    }
    if (!write_file_replacing(*path, data)) return error_reply(502, "cannot write file");
    return written_reply(*path, std::nullopt);
  }
  const auto* keep = member("keep");
  const bool wants_kept = keep && keep->is_boolean() && keep->get<bool>();
  const auto* secret = member("private");
  const bool private_file = secret && secret->is_boolean() && secret->get<bool>();

  fs::path path;
  if (wants_dialog && dialog != nullptr) {
    // An empty path tells the dialog that no start folder is known.
    const fs::path start = dialog_start_folder(home).value_or(fs::path());
    // Only the kept workbook names its type; other saves get the dialog without a filter.
    const auto* file_type = member("fileType");
    const std::optional<SaveFileType> type =
        wants_kept && file_type != nullptr && file_type->is_string()
            ? dialog_file_type(file_type->get<std::string>(), name)
            : std::nullopt;
    auto chosen = dialog->ask(start, name, type, client_waiting);
    // A client that gave up gets nothing written, even when the operator confirmed meanwhile.
    if (!chosen || !client_waiting()) return json_reply(200, R"({"ok":false,"cancelled":true})");
    path = std::move(*chosen);
  } else {
    const fs::path folder = fixed_save_folder(home);
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec || !fs::is_directory(folder, ec)) return error_reply(502, "cannot create output directory");
    path = folder / name;
  }

  if (!write_file_replacing(path, data, private_file)) return error_reply(502, "cannot write file");
  std::optional<std::string> handle;
  if (wants_kept && kept != nullptr) {
    // Kept by its full path, so a later change of the working folder cannot move it.
    std::error_code ec;
    const fs::path full = fs::absolute(path, ec);
    // Handed out only after the write succeeded. If no handle can be made, the save still counts
    // and the reply leaves "handle" out.
    handle = kept->keep(ec ? path : full);
  }
  return written_reply(path, handle);
}

}  // namespace corvane
