#include "server/request_guard.hpp"

#include <string>

#include "server/limits.hpp"
#include "server/text.hpp"

namespace corvane {

bool is_console_origin(std::string_view origin) {
  return origin == kConsoleOrigin || origin == kConsoleOriginLocalhost;
}

bool is_console_host(std::string_view host) {
  // Host names compare without regard to ASCII case.
  return ascii_iequals(host, "127.0.0.1:37175") || ascii_iequals(host, "localhost:37175");
}

bool request_allowed(std::string_view head) {
  const std::string text = utf8_lossy(head);
  const auto lines = split_lines(text);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = trim_unicode_space(line.substr(0, colon));
    const std::string_view value = trim_unicode_space(line.substr(colon + 1));
    if (ascii_iequals(name, "origin") && !is_console_origin(value)) return false;
    if (ascii_iequals(name, "host") && !is_console_host(value)) return false;
  }
  return true;
}

}  // namespace corvane
