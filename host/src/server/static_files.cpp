#include "server/static_files.hpp"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <system_error>
#include <vector>

#include "server/limits.hpp"
#include "server/url_text.hpp"

namespace corvane {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kIndex = "index.html";

bool has_index(const fs::path& folder) {
  struct stat st {};
  return ::stat((folder / kIndex).c_str(), &st) == 0;
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

// Resolves "." and ".." in `path` in place, segments joined by "/"; gives how many ".." went past
// its start. Each byte is moved at most once and removed at most once: linear, no allocation.
std::size_t normalize_in_place(std::string& path) {
  std::size_t ups = 0;
  std::size_t written = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size() && !is_separator(path[i])) continue;
    const std::size_t length = i - start;
    const std::string_view segment(path.data() + start, length);
    const std::size_t from = start;
    start = i + 1;
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") {
      if (written == 0) {
        ++ups;
      } else {
        const std::size_t slash = std::string_view(path.data(), written).rfind('/');
        written = slash == std::string_view::npos ? 0 : slash;
      }
      continue;
    }
    if (written > 0) path[written++] = '/';
    if (written != from) std::memmove(path.data() + written, path.data() + from, length);  // written <= from
    written += length;
  }
  path.resize(written);
  return ups;
}

std::vector<std::string_view> segments_of(std::string_view text) {
  std::vector<std::string_view> segments;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && !is_separator(text[i])) continue;
    if (i > start) segments.push_back(text.substr(start, i - start));
    start = i + 1;
  }
  return segments;
}

// `relative` (already free of drive, root and NUL) joined to the root and normalised, as the path
// below the root, or nothing when it leads out. Works in the buffer it is given.
std::optional<std::string> contain(const fs::path& web_root, std::string relative) {
  // The root's own "." and ".." are resolved the same way; roots are short.
  std::string root_text = web_root.native();
  normalize_in_place(root_text);
  const auto root = segments_of(root_text);
  const std::size_t ups = normalize_in_place(relative);
  // Going up k levels stays inside only when the path comes back down through the same k folders.
  const std::size_t back = std::min(ups, root.size());
  std::size_t at = 0;
  for (std::size_t k = root.size() - back; k < root.size(); ++k) {
    const std::string_view segment = root[k];
    if (relative.compare(at, segment.size(), segment) != 0) return std::nullopt;
    at += segment.size();
    if (at == relative.size() && k + 1 == root.size()) break;
    if (at >= relative.size() || relative[at] != '/') return std::nullopt;
    ++at;
  }
  relative.erase(0, std::min(at, relative.size()));
  return relative;
}

bool names_drive_or_root(std::string_view path) {
  if (!path.empty() && path.front() == '\\') return true;
  if (path.size() >= 2 && path[1] == ':') {
    const char c = path[0];
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  }
  return false;
}

std::optional<fs::path> program_folder() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  return exe.parent_path();
}

std::optional<fs::path> working_folder() {
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (ec) return std::nullopt;
  return cwd;
}

// The path of what `fd` really is, links resolved, as the kernel names it.
std::optional<std::string> real_path_of(int fd, const fs::path& opened_as) {
  std::array<char, PATH_MAX + 1> buffer;
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(link.c_str(), buffer.data(), buffer.size() - 1);
  if (n > 0 && n < static_cast<ssize_t>(buffer.size() - 1)) return std::string(buffer.data(), static_cast<std::size_t>(n));
  // Without /proc the path is resolved again; the identity check below still ties it to fd.
  char* resolved = ::realpath(opened_as.c_str(), nullptr);
  if (resolved == nullptr) return std::nullopt;
  std::string path(resolved);
  ::free(resolved);
  return path;
}

std::optional<std::string> read_all(int fd, std::size_t expected) {
  std::string data;
  data.resize(expected);
  std::size_t filled = 0;
  while (true) {
    if (filled == data.size()) data.resize(data.size() + 65536);  // the file grew meanwhile
    const ssize_t n = ::read(fd, data.data() + filled, data.size() - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  data.resize(filled);
  return data;
}

bool same_version(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

Reply not_found() { return plain_reply(404, "Not found"); }

// The file a request names, below the root folder open as `root_fd`, by the rules of
// resolve_static_path but looked up in that folder rather than under the root's name.
std::string relative_static_path(int root_fd, const fs::path& web_root, std::string_view target) {
  const std::string fallback(kIndex);
  std::string decoded = percent_decode(target.substr(0, target.find('?')));
  const std::size_t slashes = decoded.find_first_not_of('/');
  if (slashes == std::string::npos) return fallback;
  const std::string_view relative = std::string_view(decoded).substr(slashes);
  if (names_drive_or_root(relative) || relative.find('\0') != std::string_view::npos) return fallback;
  const auto inside = contain(web_root, std::move(decoded));
  if (!inside || inside->size() + web_root.native().size() >= PATH_MAX) return fallback;
  std::string path = inside->empty() ? "." : *inside;
  struct stat st {};
  if (::fstatat(root_fd, path.c_str(), &st, 0) != 0) return fallback;
  if (S_ISDIR(st.st_mode)) {
    path = inside->empty() ? fallback : path + "/" + fallback;
    if (::fstatat(root_fd, path.c_str(), &st, 0) != 0) return fallback;
  }
  return path;
}

}  // namespace

WebRootPlaces current_web_root_places() {
  return WebRootPlaces{program_folder(), working_folder(), fs::path(CORVANE_SOURCE_WEBROOT)};
}

bool others_can_change(const fs::path& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return true;
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return true;
  return st.st_uid != ::geteuid() && st.st_uid != 0;
}

fs::path find_web_root(const WebRootPlaces& places) {
  std::vector<fs::path> candidates;
  if (places.program_folder) {
    candidates.push_back(*places.program_folder / "resources" / "dist");
    candidates.push_back(*places.program_folder / "dist");
    candidates.push_back(places.program_folder->parent_path() / "Resources" / "dist");
    // The installed tree of the packages: bin/corvane beside share/corvane/dist.
    candidates.push_back(places.program_folder->parent_path() / "share" / "corvane" / "dist");
  }
  if (places.working_folder) {
    candidates.push_back(*places.working_folder / "resources" / "dist");
    candidates.push_back(*places.working_folder / "dist");
  }
  for (const auto& c : candidates) {
    // A folder others can write to could hold anybody's console, with our command channel.
    if (has_index(c) && !others_can_change(c)) return c;
  }
  std::error_code ec;
  fs::path canonical = fs::canonical(places.source_fallback, ec);
  return ec ? places.source_fallback : canonical;
}

std::optional<std::string> contained_path(const fs::path& web_root, std::string_view relative) {
  if (names_drive_or_root(relative)) return std::nullopt;
  if (relative.find('\0') != std::string_view::npos) return std::nullopt;
  return contain(web_root, std::string(relative));
}

fs::path resolve_static_path(const fs::path& web_root, std::string_view target) {
  // The same look-up as serving: in the folder itself.
  const int fd = ::open(web_root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return web_root / kIndex;
  const std::string relative = relative_static_path(fd, web_root, target);
  ::close(fd);
  return relative == "." ? web_root : web_root / relative;
}

std::string_view content_type_for(const fs::path& file) {
  const std::string_view name = file.native();
  const std::size_t slash = name.rfind('/');
  const std::string_view base = slash == std::string_view::npos ? name : name.substr(slash + 1);
  const std::size_t dot = base.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  const std::string_view ext = base.substr(dot + 1);
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kTypes{{
      {"html", "text/html; charset=utf-8"},
      {"js", "application/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"json", "application/json; charset=utf-8"},
      {"wasm", "application/wasm"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"ico", "image/x-icon"},
  }};
  for (const auto& [e, type] : kTypes) {
    if (e == ext) return type;
  }
  return "application/octet-stream";
}

struct StaticFiles::CachedFile {
  struct stat version;
  std::string_view content_type;
  std::shared_ptr<const std::string> bytes;
};

StaticFiles::StaticFiles(const fs::path& web_root) {
  std::error_code ec;
  fs::path real = fs::canonical(web_root, ec);
  if (ec || others_can_change(real)) return;
  root_fd_ = ::open(real.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (root_fd_ < 0) return;
  root_ = real;
  root_prefix_ = real.native();
  if (root_prefix_.empty() || root_prefix_.back() != '/') root_prefix_ += '/';
}

StaticFiles::~StaticFiles() {
  if (root_fd_ >= 0) ::close(root_fd_);
}

// Where the open root folder is now: an update may have moved it aside.
std::string StaticFiles::root_prefix_now() const {
  const auto now = real_path_of(root_fd_, *root_);
  if (!now) return root_prefix_;
  return now->back() == '/' ? *now : *now + "/";
}

Reply StaticFiles::serve(std::string_view target) const {
  if (!root_) return not_found();
  return serve_file(relative_static_path(root_fd_, *root_, target));
}

Reply StaticFiles::serve_file(const std::string& relative) const {
  struct stat st {};
  if (::fstatat(root_fd_, relative.c_str(), &st, 0) != 0 || !S_ISREG(st.st_mode)) return not_found();
  const std::string& key = relative;
  {
    std::shared_lock lock(mutex_);
    if (const auto it = cache_.find(key); it != cache_.end() && same_version(it->second->version, st)) {
      return Reply{200, std::string(it->second->content_type), {}, it->second->bytes, false};
    }
  }

  // Not blocking: a FIFO put in a file's place must not hold the thread.
  const int fd = ::openat(root_fd_, relative.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return not_found();
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat opened {};
  if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) return not_found();
  // A link inside the root may point anywhere; only what really lies inside is served.
  const auto real = real_path_of(fd, *root_ / relative);
  if (!real || !real->starts_with(root_prefix_now())) return not_found();
  auto bytes = read_all(fd, static_cast<std::size_t>(opened.st_size));
  if (!bytes) return not_found();

  auto entry = std::make_shared<CachedFile>();
  entry->version = opened;
  entry->content_type = content_type_for(relative);
  entry->bytes = std::make_shared<const std::string>(std::move(*bytes));
  Reply reply{200, std::string(entry->content_type), {}, entry->bytes};
  const std::size_t size = entry->bytes->size();
  // A file that changed while it was read is served but not kept.
  if (size <= kCachedFileCap && static_cast<std::size_t>(opened.st_size) == size) {
    std::unique_lock lock(mutex_);
    if (cached_bytes_ + size > kFileCacheBytes) {
      cache_.clear();
      cached_bytes_ = 0;
    }
    auto& slot = cache_[key];
    if (slot) cached_bytes_ -= slot->bytes->size();
    slot = std::move(entry);
    cached_bytes_ += size;
  }
  return reply;
}

}  // namespace corvane
