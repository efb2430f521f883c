// Arbitrary targets never resolve to a file outside the web root.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "server/static_files.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvane;
  const std::string_view target(reinterpret_cast<const char*>(data), size);
  const std::filesystem::path root = "/nonexistent-corvane-root/web/dist";
  if (const auto inside = contained_segments(root, target)) {
    for (const auto& s : *inside) {
      if (s.empty() || s == "." || s == ".." || s.find('/') != std::string::npos ||
          s.find('\\') != std::string::npos || s.find('\0') != std::string::npos) {
        std::abort();
      }
    }
  }
  const std::filesystem::path resolved = resolve_static_path(root, target);
  // The root does not exist, so every request must fall back to its index.
  if (resolved != root / "index.html") std::abort();
  return 0;
}
