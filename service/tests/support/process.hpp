#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace corvane::service::testing_support {

using Environment = std::map<std::string, std::string>;

struct CommandResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Runs a program to its end with exactly the given environment (plus PATH) and folder.
CommandResult run_command(const std::vector<std::string>& argv, const Environment& env,
                          const std::filesystem::path& folder, std::chrono::seconds limit = std::chrono::seconds(60));

// The real service binary, started with the given environment; waits for its listening line.
class ServiceProcess {
 public:
  struct Options {
    std::string binary;
    Environment env;
    std::filesystem::path folder;
    std::chrono::seconds start_limit{30};
    std::filesystem::path stdout_path;  // where its standard output goes; nowhere when empty
  };

  explicit ServiceProcess(Options options);
  ~ServiceProcess();
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  // Everything the service wrote on stderr so far.
  std::string errors() const;
  // SIGTERM, then the exit code (or -1 when it had to be killed).
  int stop(std::chrono::seconds limit = std::chrono::seconds(10));

 private:
  void read_errors(int fd);

  pid_t pid_ = -1;
  int port_ = 0;
  std::thread reader_;
  mutable std::mutex mutex_;
  std::condition_variable written_;
  std::string errors_;
  std::optional<int> exit_code_;
};

}  // namespace corvane::service::testing_support
