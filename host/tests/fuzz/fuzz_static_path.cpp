// Arbitrary targets never reach a file outside a real web root, whatever links the root holds.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "server/static_files.hpp"

namespace {

namespace fs = std::filesystem;

void check(bool ok) {
  if (!ok) std::abort();
}

void write(const fs::path& file, const std::string& bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

// <tmp>/site/dist holds the console, links out of it and a secret beside it.
struct Site {
  fs::path base;
  fs::path root;
  Site() {
    std::string pattern = (fs::temp_directory_path() / "corvane-fuzz-XXXXXX").string();
    check(::mkdtemp(pattern.data()) != nullptr);
    base = fs::canonical(pattern);
    root = base / "site" / "dist";
    write(root / "index.html", "INDEX");
    write(root / "assets" / "app.js", "APP");
    write(root / "manual" / "index.html", "MANUAL");
    write(base / "site" / "secret.txt", "SECRET");
    write(base / "secret.txt", "SECRET");
    fs::create_symlink(base / "secret.txt", root / "secret-link");
    fs::create_directory_symlink(base, root / "up");
    fs::create_directory_symlink("/etc", root / "etc");
    fs::create_symlink(root / "assets" / "app.js", root / "app-link.js");
  }
  ~Site() {
    std::error_code ec;
    fs::remove_all(base, ec);
  }
};

const Site& site() {
  static const Site s;
  return s;
}

bool lies_inside(const fs::path& path, const fs::path& root) {
  return path.native().starts_with(root.native() + "/");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvane;
  const std::string_view target(reinterpret_cast<const char*>(data), size);
  const fs::path& root = site().root;
  static const StaticFiles files(root);

  if (const auto inside = contained_path(root, target)) {
    for (std::size_t start = 0; start <= inside->size();) {
      const std::size_t slash = std::min(inside->find('/', start), inside->size());
      const std::string_view segment = std::string_view(*inside).substr(start, slash - start);
      check(!inside->empty() ? !segment.empty() && segment != "." && segment != ".." : true);
      check(segment.find('\\') == std::string_view::npos && segment.find('\0') == std::string_view::npos);
      start = slash + 1;
    }
  }

  // Lexically, every request names something below the root.
  check(lies_inside(resolve_static_path(root, target), root));

  // Really, nothing outside is ever served: links out give 404.
  const Reply reply = files.serve(target);
  const std::string_view bytes = reply.bytes();
  check(reply.status == 404 || bytes == "INDEX" || bytes == "APP" || bytes == "MANUAL");
  check(reply.status != 404 || bytes == "Not found");
  return 0;
}
