#pragma once

#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>

#include "commands/async_commands.hpp"
#include "endpoints/save_dialog.hpp"

namespace corvane::window {

// Applied to every page of the view as if sent as a header (the server's reply head is fixed).
inline constexpr const char* kContentSecurityPolicy =
    "default-src 'self' http://127.0.0.1:37175; connect-src 'self' ipc: ws: wss: http: https:; "
    "script-src 'self' 'wasm-unsafe-eval'; img-src 'self' https: data: blob:; style-src 'self' 'unsafe-inline'; "
    "font-src 'self' data:;";

inline constexpr const char* kApplicationId = "org.corvane.webview";

// How long a close waits for the console to store what is pending: a hung page cannot keep the
// window open, and a healthy one answers within milliseconds.
inline constexpr std::chrono::milliseconds kCloseWriteWait{2000};
// Keys the window took before the close may still be on their way to a page slowed by a busy
// machine. The page waits for them while they keep arriving, giving up after this long without one,
// and each key it is handed meanwhile keeps the window open that much longer...
inline constexpr std::chrono::milliseconds kCloseKeysWait{1000};
// ...but never longer than this in all, so a page that takes keys and never writes cannot hold it.
inline constexpr std::chrono::milliseconds kCloseLongestWait{5000};

struct WindowOptions {
  std::string title = "Corvane";
  std::string url;
  int width = 1440;
  int height = 920;
  int min_width = 1180;
  int min_height = 760;
  // Where the page's local storage and IndexedDB live, so they survive a restart.
  std::filesystem::path data_folder;
  std::filesystem::path cache_folder;
  std::optional<std::filesystem::path> icon;
};

// The application window with its web view. One backend today (GTK + WebKitGTK); another can
// take its place behind this interface.
class WindowShell {
 public:
  virtual ~WindowShell() = default;

  // Opens the display; false when there is none (no DISPLAY or WAYLAND_DISPLAY, or it cannot be opened).
  virtual bool connect_display() = 0;
  // Builds the window on its URL. Only after connect_display() succeeded.
  virtual void open(const WindowOptions& options) = 0;
  // Runs the event loop on the calling (main) thread until the window is closed.
  virtual int run() = 0;
  // Closes the window the way its close button does: the console first stores what is pending
  // (at most kCloseWriteWait, up to kCloseLongestWait while the page is still being handed the keys
  // typed before the close), then the event loop ends. Main thread only; open() first.
  virtual void request_close() = 0;
  // Takes these signals (SIGTERM, SIGINT, SIGHUP) as close requests. They must be unblocked on
  // the main thread and blocked on every other.
  virtual void close_on_signals(std::initializer_list<int> signals) = 0;
  // The platform save dialog, usable from any thread once the display is connected.
  virtual SaveDialog& save_dialog() = 0;
  // What commands that answer later use: the main loop, the page's events and a restart.
  virtual CommandHost& command_host() = 0;
};

std::unique_ptr<WindowShell> make_window_shell();

// The per-user data and cache folders (XDG data home and cache home, "corvane" inside).
std::filesystem::path user_data_folder();
std::filesystem::path user_cache_folder();

// The window icon: favicon.png of the web root chosen at start (nothing when none was), else the
// icon of the source tree. The folders are not searched again, so the icon comes from the files served.
std::optional<std::filesystem::path> find_window_icon(const std::optional<std::filesystem::path>& web_root);

}  // namespace corvane::window
