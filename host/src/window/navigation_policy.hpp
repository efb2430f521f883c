#pragma once

// Which addresses the window shows itself and which it hands to the desktop. The window shows the
// console and nothing else: a page of another site, or content the host fetched for the console,
// must never run where the console's storage and the host bridge live.

#include <string_view>

namespace corvane::window {

inline constexpr std::string_view kConsolePagePrefix = "http://127.0.0.1:37175/";

// The console's own pages: its page (`/`, `/index.html`) and the user manuals beside it, with any
// query or fragment. Nothing else of the origin (the API, the proxy, other files) counts.
inline bool is_console_page(std::string_view uri) {
  if (!uri.starts_with(kConsolePagePrefix)) return false;
  std::string_view path = uri.substr(kConsolePagePrefix.size() - 1);
  path = path.substr(0, path.find_first_of("?#"));
  if (path == "/" || path == "/index.html") return true;
  // corvane-v<digits and dots>-user-manual[-en].html
  constexpr std::string_view kStart = "/corvane-v";
  if (!path.starts_with(kStart)) return false;
  path.remove_prefix(kStart.size());
  const std::size_t version_end = path.find_first_not_of("0123456789.");
  if (version_end == 0 || version_end == std::string_view::npos) return false;
  path.remove_prefix(version_end);
  return path == "-user-manual.html" || path == "-user-manual-en.html";
}

// What the window does with a navigation it is asked for.
enum class Navigation {
  Show,      // load it in the view
  External,  // refuse it here and open it in the desktop's browser
  Refuse,    // refuse it
};

inline bool is_web_address(std::string_view uri) {
  return uri.starts_with("http://") || uri.starts_with("https://");
}

// `new_window`: a link with a target of its own or window.open. `link_clicked`: the operator
// followed a link in the page.
inline Navigation decide_navigation(std::string_view uri, bool new_window, bool link_clicked) {
  if (new_window) return is_web_address(uri) ? Navigation::External : Navigation::Refuse;
  if (is_console_page(uri)) return Navigation::Show;
  // Empty frames the page makes itself hold nothing of anyone else.
  if (uri == "about:blank" || uri == "about:srcdoc") return Navigation::Show;
  // A link the operator clicked still goes somewhere: to the desktop's browser.
  return link_clicked && is_web_address(uri) ? Navigation::External : Navigation::Refuse;
}

}  // namespace corvane::window
