/*
 * Judges a request by its head alone, before its body matters. Both checks walk the header lines
 * with a flag that only goes from true to false, so one bad header refuses the request and a good
 * duplicate cannot undo it.
 */
#include "server/request_guard.hpp"


#include "server/limits.hpp"
#include "server/text.hpp"

namespace corvane {

bool is_console_origin(std::string_view origin) {
  return origin == kConsoleOrigin || origin == kConsoleOriginLocalhost;
}

// The port is part of the match: "LOCALHOST:37175" passes, a bare "localhost" does not.
bool is_console_host(std::string_view host) {
  // Host names compare without regard to ASCII case.
  return ascii_iequals(host, "127.0.0.1:37175") || ascii_iequals(host, "localhost:37175");
}

bool request_allowed(std::string_view head) {
  bool allowed = true;
  for_each_line(head, [&](std::size_t index, std::string_view line) {
    if (index == 0) return true;  // the request line is no header
    // The first colon splits the line, so "Host: localhost:37175" keeps its port in the value.
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return true;
    const std::string_view name = trim_unicode_space(line.substr(0, colon));
    const std::string_view value = trim_unicode_space(line.substr(colon + 1));
    if (ascii_iequals(name, "origin") && !is_console_origin(value)) allowed = false;
    if (ascii_iequals(name, "host") && !is_console_host(value)) allowed = false;
    return allowed;
  });
  return allowed;
}

bool fetch_metadata_allows_api(std::string_view head) {
  bool allowed = true;
  for_each_line(head, [&](std::size_t index, std::string_view line) {
    if (index == 0) return true;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return true;
    const std::string_view name = trim_unicode_space(line.substr(0, colon));
    const std::string_view value = trim_unicode_space(line.substr(colon + 1));
    // A site ignores the port, so a page from another port of the same host counts as same-site
    // and is refused; "same-origin" and "none" pass.
    if (ascii_iequals(name, "sec-fetch-site") &&
        (ascii_iequals(value, "cross-site") || ascii_iequals(value, "same-site"))) {
      allowed = false;
    }
    // Needed beside the site test: an address typed by hand sends "none" there.
    if (ascii_iequals(name, "sec-fetch-mode") && ascii_iequals(value, "navigate")) allowed = false;
    return allowed;
  });
  return allowed;
}

}  // namespace corvane
