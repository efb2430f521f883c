// Start-up: bind the loopback address, start the server, then the window (or serve only).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "server/limits.hpp"
#include "server/local_server.hpp"
#include "settings.hpp"
#include "window/window_shell.hpp"

namespace {

[[noreturn]] void serve_without_window() {
  std::fprintf(stderr, "Corvane is running without a window: open %s in a browser.\n",
               std::string(corvane::kConsoleUrl).c_str());
  std::fflush(stderr);
  while (true) ::pause();  // SIGTERM or SIGINT ends the process
}

}  // namespace

int main() {
  using namespace corvane;
  const Settings settings = Settings::from_environment();

  const BindResult bound = bind_listener();
  if (bound.fd < 0) {
    std::fprintf(stderr, "failed to bind Corvane WebView server: %s\n", bound.error.c_str());
    return EXIT_FAILURE;
  }

  // Live as long as the process: connection threads are never joined.
  static SaveDialogLink dialogs;
  static ServerContext context;
  context.dialogs = &dialogs;
  context.home = [] { return environment_value("HOME"); };
  start_listener_thread(bound.fd, context);

  if (!settings.serve_only) {
    static std::unique_ptr<window::WindowShell> shell = window::make_window_shell();
    if (shell->connect_display()) {
      dialogs.provide(&shell->save_dialog());
      window::WindowOptions options;
      options.url = std::string(kConsoleUrl);
      options.data_folder = window::user_data_folder();
      options.cache_folder = window::user_cache_folder();
      options.icon = window::find_window_icon();
      shell->open(options);
      const int status = shell->run();
      // The window is closed: end at once, whatever connection threads are doing.
      std::fflush(nullptr);
      std::_Exit(status);
    }
  }
  dialogs.provide(nullptr);
  serve_without_window();
}
