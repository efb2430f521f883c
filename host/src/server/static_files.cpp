#include "server/static_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

#include "server/url_text.hpp"

namespace corvane {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kIndex = "index.html";

bool has_index(const fs::path& folder) {
  struct stat st {};
  return ::stat((folder / kIndex).c_str(), &st) == 0;
}

std::optional<std::string> read_whole_file(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> bytes;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    std::string data;
    data.reserve(static_cast<std::size_t>(st.st_size));
    std::array<char, 65536> chunk{};
    while (true) {
      const ssize_t n = ::read(fd, chunk.data(), chunk.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      if (n == 0) {
        bytes = std::move(data);
        break;
      }
      data.append(chunk.data(), static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return bytes;
}

std::vector<std::string> split_segments(std::string_view text) {
  std::vector<std::string> segments;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '/' || text[i] == '\\') {
      if (i > start) segments.emplace_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return segments;
}

// Resolves "." and ".." against what came before; ".." at the top stays at the top, as at "/".
void push_segments(std::vector<std::string>& out, const std::vector<std::string>& segments) {
  for (const auto& s : segments) {
    if (s == ".") continue;
    if (s == "..") {
      if (!out.empty()) out.pop_back();
      continue;
    }
    out.push_back(s);
  }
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

}  // namespace

WebRootPlaces current_web_root_places() {
  return WebRootPlaces{program_folder(), working_folder(), fs::path(CORVANE_SOURCE_WEBROOT)};
}

fs::path find_web_root(const WebRootPlaces& places) {
  std::vector<fs::path> candidates;
  if (places.program_folder) {
    candidates.push_back(*places.program_folder / "resources" / "dist");
    candidates.push_back(*places.program_folder / "dist");
    candidates.push_back(places.program_folder->parent_path() / "Resources" / "dist");
  }
  if (places.working_folder) {
    candidates.push_back(*places.working_folder / "resources" / "dist");
    candidates.push_back(*places.working_folder / "dist");
  }
  for (const auto& c : candidates) {
    if (has_index(c)) return c;
  }
  std::error_code ec;
  fs::path canonical = fs::canonical(places.source_fallback, ec);
  return ec ? places.source_fallback : canonical;
}

std::optional<std::vector<std::string>> contained_segments(const fs::path& web_root, std::string_view relative) {
  if (names_drive_or_root(relative)) return std::nullopt;
  if (relative.find('\0') != std::string_view::npos) return std::nullopt;
  std::vector<std::string> root;
  push_segments(root, split_segments(web_root.string()));
  std::vector<std::string> joined = root;
  push_segments(joined, split_segments(relative));
  if (joined.size() < root.size()) return std::nullopt;
  for (std::size_t i = 0; i < root.size(); ++i) {
    if (joined[i] != root[i]) return std::nullopt;
  }
  return std::vector<std::string>(joined.begin() + static_cast<std::ptrdiff_t>(root.size()), joined.end());
}

fs::path resolve_static_path(const fs::path& web_root, std::string_view target) {
  const fs::path fallback = web_root / kIndex;
  std::string decoded = percent_decode(target.substr(0, target.find('?')));
  std::string_view relative(decoded);
  while (!relative.empty() && relative.front() == '/') relative.remove_prefix(1);
  if (relative.empty()) relative = kIndex;

  const auto inside = contained_segments(web_root, relative);
  if (!inside) return fallback;
  fs::path path = web_root;
  for (const auto& s : *inside) path /= s;
  std::error_code ec;
  if (fs::is_directory(path, ec)) path /= kIndex;
  if (!fs::is_regular_file(path, ec)) return fallback;
  return path;
}

std::string_view content_type_for(const fs::path& file) {
  const std::string name = file.filename().string();
  const std::size_t dot = name.rfind('.');
  const std::string_view ext = dot == std::string::npos ? std::string_view{} : std::string_view(name).substr(dot + 1);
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
  if (dot != std::string::npos) {
    for (const auto& [e, type] : kTypes) {
      if (e == ext) return type;
    }
  }
  return "application/octet-stream";
}

Reply serve_static(const WebRootPlaces& places, std::string_view target) {
  const fs::path file = resolve_static_path(find_web_root(places), target);
  auto bytes = read_whole_file(file);
  if (!bytes) return plain_reply(404, "Not found");
  return Reply{200, std::string(content_type_for(file)), std::move(*bytes)};
}

}  // namespace corvane
