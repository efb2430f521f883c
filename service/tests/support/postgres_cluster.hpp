#pragma once

#include <filesystem>
#include <memory>
#include <sys/types.h>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace corvane::service::testing_support {

// A throwaway PostgreSQL server in a temporary folder, reachable only through a Unix socket in
// that folder. Runs as the "postgres" user when started by root (initdb refuses root).
class PostgresCluster {
 public:
  struct Options {
    bool durable = false;  // fsync on, as a real server would run; off for tests
    // A language collation (ICU en-US) as the default, as a cluster made with a system's
    // language locale has, instead of C.
    bool language_collation = false;
  };

  // The binaries, or empty when PostgreSQL is not installed.
  static std::filesystem::path binaries();

  explicit PostgresCluster(Options options);
  ~PostgresCluster();
  PostgresCluster(const PostgresCluster&) = delete;
  PostgresCluster& operator=(const PostgresCluster&) = delete;

  // Creates an empty database and gives its address for the service.
  std::string create_database(const std::string& name);
  std::string url(const std::string& database) const;
  // The server's main process, whose children serve the connections.
  pid_t postmaster_pid() const;

 private:
  std::vector<std::string> as_owner(std::vector<std::string> argv) const;

  std::filesystem::path bin_;
  TempDir dir_{"corvane-pg"};
  bool running_ = false;
};

}  // namespace corvane::service::testing_support
