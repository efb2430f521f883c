// corvane-service: saved nets, registrations, usage totals, release manifests and reflector
// last-heard rows for Corvane consoles. Settings come from the environment (service/README.md).
#include <curl/curl.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <condition_variable>
#include <iostream>
#include <mutex>
#include <thread>

#include "admin/commands.hpp"
#include "api/api.hpp"
#include "dashboards/reader.hpp"
#include "http/server.hpp"
#include "settings.hpp"
#include "storage/storage.hpp"

using namespace corvane::service;

namespace {

// Where the data lives, without the password a PostgreSQL address may carry.
std::string storage_label(const std::string& url) {
  if (url.rfind("sqlite:", 0) == 0) return url;
  const auto at = url.rfind('@');
  const auto scheme_end = url.find("://");
  if (at == std::string::npos || scheme_end == std::string::npos) return url;
  return url.substr(0, scheme_end + 3) + "…" + url.substr(at);
}

// A lock beside an SQLite database, held by the running service: a restore is refused while it
// is held, and a second service cannot use the same file. -1 when the lock is taken.
int lock_beside(const std::string& database) {
  if (database.rfind("sqlite:", 0) != 0) return -2;
  const std::string path = database.substr(7) + ".lock";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    std::cerr << "corvane-service: cannot open " << path << ": " << std::strerror(errno) << std::endl;
    return -1;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int restore(const Settings& settings, const std::string& file) {
  if (settings.database.rfind("sqlite:", 0) != 0) {
    std::cerr << "corvane-service: a PostgreSQL database is restored with its own tools: pg_restore -d <database> FILE"
              << std::endl;
    return 1;
  }
  const int lock = lock_beside(settings.database);
  if (lock == -1) {
    std::cerr << "corvane-service: refused: the service is running on " << settings.database.substr(7)
              << "; stop it first" << std::endl;
    return 1;
  }
  try {
    restore_sqlite(file, settings.database.substr(7));
  } catch (const std::exception& e) {
    std::cerr << "corvane-service: " << e.what() << std::endl;
    ::close(lock);
    return 1;
  }
  ::close(lock);
  std::cout << "restored " << settings.database.substr(7) << " from " << file << std::endl;
  return 0;
}

int serve(const Settings& settings, Storage& storage) {
  AddressPolicy policy;
  try {
    policy = AddressPolicy::from_list(settings.dashboard_allow);
  } catch (const std::invalid_argument& e) {
    std::cerr << "corvane-service: " << e.what() << std::endl;
    return 2;
  }
  // Release manifests are published by the administrator; the folder is the service's own.
  std::error_code ec;
  if (!std::filesystem::exists(settings.manifests_dir, ec)) {
    if (::mkdir(settings.manifests_dir.c_str(), 0700) != 0 && errno != EEXIST) {
      std::cerr << "corvane-service: cannot create " << settings.manifests_dir << ": " << std::strerror(errno) << std::endl;
    }
  }
  Api api(storage, settings.max_nets_per_key);
  const auto seconds = [](double s) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
  };
  DashboardReader dashboards(std::make_shared<DashboardFetcher>(policy, settings.dashboard_timeout_seconds),
                             seconds(settings.dashboard_cache_seconds), seconds(settings.dashboard_timeout_seconds));
  ServiceServer server(settings, api, dashboards);

  // Signals are taken by one thread, so that a stop request ends the server loop cleanly.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  const int port = server.bind();
  if (port <= 0) {
    std::cerr << "corvane-service: cannot listen on " << settings.listen_address << ":" << settings.port
              << " (is another service running there?)" << std::endl;
    return 1;
  }
  // A stop that comes before the server loop has started is missed by httplib, so it is
  // repeated until the loop has ended.
  std::mutex mutex;
  std::condition_variable ended_cv;
  bool ended = false;
  std::thread stopper([&] {
    int received = 0;
    sigwait(&signals, &received);
    std::unique_lock lock(mutex);
    while (!ended) {
      server.stop();
      ended_cv.wait_for(lock, std::chrono::milliseconds(50));
    }
  });
  std::cerr << "corvane-service: listening on http://" << settings.listen_address << ":" << port
            << settings.base_path << "/ (storage " << storage_label(settings.database) << ", schema "
            << storage.schema_version() << ")" << std::endl;
  const bool served = server.serve();
  {
    std::lock_guard lock(mutex);
    ended = true;
  }
  ended_cv.notify_all();
  if (!served) {
    std::cerr << "corvane-service: the server stopped with an error" << std::endl;
    // The stopper still waits for a signal; nothing else is left to do.
    stopper.detach();
    return 1;
  }
  stopper.join();
  std::cerr << "corvane-service: stopped" << std::endl;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h" || args[0] == "help")) {
    std::cout << kUsage;
    return 0;
  }
  if (!args.empty() && (args[0] == "--version" || args[0] == "version")) {
    std::cout << "corvane-service " CORVANE_SERVICE_VERSION "\n";
    return 0;
  }
  const bool serving = args.empty() || (args.size() == 1 && args[0] == "serve");

  Settings settings;
  try {
    settings = Settings::from_environment();
  } catch (const std::invalid_argument& e) {
    std::cerr << "corvane-service: " << e.what() << std::endl;
    return 2;
  }
  curl_global_init(CURL_GLOBAL_DEFAULT);
  if (args.size() == 2 && args[0] == "restore") return restore(settings, args[1]);

  int lock = -2;
  if (serving) {
    lock = lock_beside(settings.database);
    if (lock == -1) {
      std::cerr << "corvane-service: another service uses " << settings.database.substr(7) << std::endl;
      return 1;
    }
  }
  std::unique_ptr<Storage> storage;
  try {
    storage = std::make_unique<Storage>(open_driver(settings.database, settings.database_connections));
    storage->migrate();
  } catch (const std::exception& e) {
    std::cerr << "corvane-service: " << e.what() << std::endl;
    return 1;
  }
  if (serving) return serve(settings, *storage);
  return run_admin_command(args, *storage, std::cout, std::cerr);
}
