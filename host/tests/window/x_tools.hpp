#pragma once

// Drives windows on the test display with Debian's X tools (xdotool, xwininfo, xprop, ImageMagick)
// and Xlib for the close request a window manager would send.

#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace corvane::testing_support {

// The display scripts/test.sh starts; window tests refuse to run without it.
inline std::string test_display() {
  const char* d = std::getenv("CORVANE_TEST_DISPLAY");
  if (d == nullptr || *d == '\0') {
    throw std::runtime_error(
        "CORVANE_TEST_DISPLAY is not set: window tests need an X display (scripts/test.sh starts Xvfb on :97)");
  }
  return d;
}

struct CommandOutput {
  int status = -1;
  std::string out;
};

// Runs a shell command with DISPLAY set to the test display.
inline CommandOutput run_x(const std::string& command) {
  const std::string line = "DISPLAY='" + test_display() + "' " + command + " 2>/dev/null";
  CommandOutput r;
  FILE* p = ::popen(line.c_str(), "r");
  if (p == nullptr) return r;
  char buf[4096];
  std::size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  r.status = ::pclose(p);
  return r;
}

inline std::vector<unsigned long> visible_windows_of(pid_t pid) {
  std::vector<unsigned long> ids;
  std::istringstream in(run_x("xdotool search --onlyvisible --pid " + std::to_string(pid)).out);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) ids.push_back(std::stoul(line));
  }
  return ids;
}

inline std::string window_name(unsigned long id) {
  std::string name = run_x("xdotool getwindowname " + std::to_string(id)).out;
  while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
  return name;
}

// The first visible window of `pid` that `accept` takes, waiting up to `limit`.
template <typename Accept>
std::optional<unsigned long> wait_for_window(pid_t pid, Accept accept,
                                             std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    for (const unsigned long id : visible_windows_of(pid)) {
      if (accept(id)) return id;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return std::nullopt;
}

inline std::optional<unsigned long> wait_for_main_window(pid_t pid) {
  return wait_for_window(pid, [](unsigned long id) { return window_name(id) == "Corvane"; });
}

struct Geometry {
  int width = 0;
  int height = 0;
};

inline Geometry geometry(unsigned long id) {
  const std::string info = run_x("xwininfo -id " + std::to_string(id)).out;
  Geometry g;
  std::smatch m;
  if (std::regex_search(info, m, std::regex(R"(Width: (\d+))"))) g.width = std::stoi(m[1]);
  if (std::regex_search(info, m, std::regex(R"(Height: (\d+))"))) g.height = std::stoi(m[1]);
  return g;
}

// How many different colours a screenshot of the window holds; 1 for a blank window.
inline int screenshot_colours(unsigned long id, const std::string& file) {
  if (run_x("import -window " + std::to_string(id) + " '" + file + "'").status != 0) return 0;
  const std::string count = run_x("convert '" + file + "' -format %k info:").out;
  return count.empty() ? 0 : std::stoi(count);
}

// What a window manager sends when the operator clicks the close button.
inline void request_close(unsigned long id) {
  Display* d = XOpenDisplay(test_display().c_str());
  if (d == nullptr) throw std::runtime_error("cannot open the test display");
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = id;
  event.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, id, False, NoEventMask, &event);
  XFlush(d);
  XCloseDisplay(d);
}

}  // namespace corvane::testing_support
