// Start-up: bind the loopback address, start the server, then the window (or serve only).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "server/limits.hpp"
#include "server/local_server.hpp"
#include "settings.hpp"

namespace {

void serve_without_window() {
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

  // Lives as long as the process: connection threads are never joined.
  static SaveDialogLink dialogs;
  static ServerContext context;
  context.dialogs = &dialogs;
  context.home = [] { return environment_value("HOME"); };
  start_listener_thread(bound.fd, context);

  (void)settings;
  dialogs.provide(nullptr);
  serve_without_window();
}
