// Start-up: bind the loopback address, start the server, then the window (or serve only).
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <string>

#include "commands/secret_commands.hpp"
#include "commands/file_secret_store.hpp"
#include "commands/secret_store.hpp"
#include "endpoints/local_file.hpp"
#include "server/limits.hpp"
#include "server/local_server.hpp"
#include "server/process_setup.hpp"
#include "settings.hpp"
#include "update/install.hpp"
#include "update/trial.hpp"
#include "update/update_commands.hpp"
#include "update/updater.hpp"
#include "window/window_shell.hpp"

// The version this program is; a test build stands in for a newer one with its own.
#ifndef CORVANE_PROGRAM_VERSION
#define CORVANE_PROGRAM_VERSION CORVANE_VERSION
#endif

namespace {

// Logout, Ctrl+C and a closed terminal: in the window they close it the way its close button does,
// so the console stores what is pending first; without a window they stop the server.
sigset_t stop_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  return set;
}

pthread_t main_thread;

// A library may start a thread before main (JavaScriptCore does), with these signals open; the
// system may pick it for a stop sent to the process, whose default would end the program at once.
// Sent on to the main thread instead, which takes them blocked (sigwait) or through GLib's own
// handler. On the main thread itself (only between unblocking and GLib taking over) the default holds.
void pass_stop_to_main_thread(int signal) {
  if (::pthread_equal(::pthread_self(), main_thread)) {
    ::signal(signal, SIG_DFL);
    ::raise(signal);
    return;
  }
  ::pthread_kill(main_thread, signal);
}

void route_stop_signals_to_main_thread() {
  main_thread = ::pthread_self();
  struct sigaction action {};
  action.sa_handler = pass_stop_to_main_thread;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &action, nullptr);
}

[[noreturn]] void serve_without_window(int listener) {
  std::fprintf(stderr, "Corvane is running without a window: open %s in a browser.\n",
               std::string(corvane::kConsoleUrl).c_str());
  std::fflush(stderr);
  const sigset_t set = stop_signals();
  int signal = 0;
  while (::sigwait(&set, &signal) != 0) {
  }
  ::shutdown(listener, SHUT_RDWR);
  ::close(listener);
  std::fprintf(stderr, "Corvane stopped.\n");
  std::fflush(nullptr);
  std::_Exit(EXIT_SUCCESS);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace corvane;
  // Started by an update to watch the new version's first start: nothing of the program runs.
  if (const auto watched = update::run_as_watcher(argc, argv, CORVANE_PROGRAM_VERSION)) return *watched;
  // Read by connection threads until the process ends.
  static const Settings settings = Settings::from_environment();

  // Blocked before the program starts a thread of its own, so only the main thread ever takes
  // them; and before the port opens, so a stop sent as soon as it answers is taken the clean way.
  const sigset_t stops = stop_signals();
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);
  route_stop_signals_to_main_thread();

  const BindResult bound = bind_listener();
  if (bound.fd < 0) {
    std::fprintf(stderr, "failed to bind Corvane WebView server: %s\n", bound.error.c_str());
    return EXIT_FAILURE;
  }

  // After the port is ours, so that a second copy never judges the first one's trial.
  const auto started_at = std::chrono::steady_clock::now();
  const update::InstallPlace place = update::install_place_of(update::running_program());
  update::StartCheck trial;
  if (place.per_user) {
    const bool has_display = !environment_value("DISPLAY").value_or("").empty() ||
                             !environment_value("WAYLAND_DISPLAY").value_or("").empty();
    trial = update::check_at_start(place.root, CORVANE_PROGRAM_VERSION, !settings.serve_only && has_display);
    if (!trial.message.empty()) std::fprintf(stderr, "Corvane: %s\n", trial.message.c_str());
    if (trial.start_root_program) {
      // The listener closes with the exec, so the previous version can take the port.
      const std::string program = update::program_in(place.root).string();
      std::fflush(nullptr);
      char* const restart[] = {const_cast<char*>(program.c_str()), nullptr};
      ::execv(program.c_str(), restart);
      std::fprintf(stderr, "Corvane: the previous version could not be started: %s: %s; start the program again\n",
                   program.c_str(), std::strerror(errno));
      return EXIT_FAILURE;
    }
  }
  static update::StartConfirmation confirmation(place.root, trial, settings.update_start_limit, started_at);

  // Live as long as the process: connection threads are never joined.
  static SaveDialogLink dialogs;
  static KeptFiles kept_files;
  static ServerContext context;
  context.dialogs = &dialogs;
  context.kept_files = &kept_files;
  context.installation = &settings.installation;
  context.home = [] { return environment_value("HOME"); };
  prepare_process();
  // Chosen once: a folder appearing later cannot take the console's place.
  static const StaticFiles web_root(find_web_root(current_web_root_places()));
  context.static_files = &web_root;
  std::fprintf(stderr, "%s\n", web_root_line(web_root).c_str());
  if (const std::string line = reflector_start_message(settings.installation.reflectors); !line.empty()) {
    std::fprintf(stderr, "%s\n", line.c_str());
  }
  // Saves cut short by an earlier end of the program.
  remove_stale_save_files(fixed_save_folder(context.home()));
  remove_stale_save_files(downloads_folder(context.home()));
  start_listener_thread(bound.fd, context);

  if (!settings.serve_only) {
    static std::unique_ptr<window::WindowShell> shell = window::make_window_shell();
    // Unblocked before the window starts its helper processes, which inherit the mask.
    pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);
    if (shell->connect_display()) {
      dialogs.provide(&shell->save_dialog());
      window::WindowOptions options;
      options.url = std::string(kConsoleUrl);
      options.data_folder = window::user_data_folder();
      options.cache_folder = window::user_cache_folder();
      options.icon = window::find_window_icon(web_root.root());
      // Taken before anything can move the program's tree: a restart starts this path again.
      static update::Updater updater(update::UpdaterConfig{
          .remote_base = settings.installation.remote_base,
          .public_key = settings.installation.update_public_key,
          .current_version = CORVANE_PROGRAM_VERSION,
          .program = update::running_program(),
          .download_limit = settings.update_download_limit,
#ifdef CORVANE_UPDATE_LOOPBACK
          .loopback_allowed = true,
#endif
      });
      static update::UpdateCommands update_commands(updater, shell->command_host(), &confirmation);
      update_commands.register_commands();
      // Without a Secret Service the key goes to a file of the window's data folder that only the user can read.
      static const auto secret_store =
          make_fallback_secret_store(make_libsecret_store(),
                                     make_file_secret_store(options.data_folder / "profile-key"), secret_service_present);
      static SecretCommands secret_commands(*secret_store, shell->command_host());
      secret_commands.register_commands();
      shell->open(options);
      shell->close_on_signals({SIGTERM, SIGINT, SIGHUP});
      const int status = shell->run();
      // The window is closed: end at once, whatever connection threads are doing.
      std::fflush(nullptr);
      std::_Exit(status);
    }
  }
  dialogs.provide(nullptr);
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);
  serve_without_window(bound.fd);
}
