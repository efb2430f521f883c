#include "endpoints/local_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <random>
#include <system_error>

#include "endpoints/base64.hpp"
#include "server/text.hpp"

namespace corvane {

namespace fs = std::filesystem;

namespace {

constexpr int kTempNameAttempts = 32;

bool forbidden(char32_t c) {
  switch (c) {
    case U'"': case U'*': case U'/': case U':': case U'<': case U'>': case U'?': case U'\\': case U'|': return true;
    default: return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
  }
}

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

std::string random_suffix() {
  static thread_local std::mt19937_64 generator{std::random_device{}()};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s;
  auto bits = generator();
  for (int i = 0; i < 12; ++i, bits >>= 4) s.push_back(kHex[bits & 0xF]);
  return s;
}

}  // namespace

std::string clean_file_name(std::string_view name) {
  const std::string text = utf8_lossy(name);
  std::string cleaned;
  cleaned.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t at = i;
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

bool write_file_replacing(const fs::path& target, std::string_view data) {
  std::error_code ec;
  fs::path destination = target;
  // A link is followed, as writing through it would, so the link itself stays.
  if (fs::is_symlink(target, ec)) {
    destination = fs::weakly_canonical(target, ec);
    if (ec) return false;
  }
  fs::path folder = destination.parent_path();
  if (folder.empty()) folder = ".";

  fs::path temp;
  int fd = -1;
  for (int attempt = 0; attempt < kTempNameAttempts && fd < 0; ++attempt) {
    temp = folder / (".corvane-save-" + random_suffix() + ".tmp");
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;

  struct stat existing {};
  if (::stat(destination.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
    ::fchmod(fd, existing.st_mode & 07777);  // a replaced file keeps its permissions
  }
  bool ok = write_all(fd, data) && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (ok) ok = ::rename(temp.c_str(), destination.c_str()) == 0;
  if (!ok) {
    ::unlink(temp.c_str());
    return false;
  }
  if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);  // the rename itself survives a power cut
    ::close(dir);
  }
  return true;
}

Reply handle_local_file(std::string_view body, const std::optional<std::string>& home, SaveDialog* dialog) {
  // JSON does not start with a byte order mark; the parser would skip one silently.
  if (body.starts_with("\xEF\xBB\xBF")) return error_reply(400, "invalid json");
  const auto request = nlohmann::json::parse(body, nullptr, false);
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
  const bool wants_dialog = picker && picker->is_boolean() ? picker->get<bool>() : true;

  std::string data;
  if (const auto* encoded = member("dataBase64"); encoded && encoded->is_string()) {
    auto decoded = decode_base64_strict(encoded->get_ref<const std::string&>());
    if (!decoded) return error_reply(400, "invalid data");
    data = std::move(*decoded);
  }

  fs::path path;
  if (wants_dialog && dialog != nullptr) {
    auto chosen = dialog->ask(downloads_folder(home), name);
    if (!chosen) return json_reply(200, R"({"ok":false,"cancelled":true})");
    path = std::move(*chosen);
  } else {
    const fs::path folder = fixed_save_folder(home);
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec || !fs::is_directory(folder, ec)) return error_reply(502, "cannot create output directory");
    path = folder / name;
  }

  if (!write_file_replacing(path, data)) return error_reply(502, "cannot write file");
  std::error_code ec;
  const fs::path full = fs::absolute(path, ec);
  const std::string shown = utf8_lossy((ec ? path : full).string());
  return json_reply(200, R"({"ok":true,"path":)" + nlohmann::json(shown).dump() + "}");
}

}  // namespace corvane
