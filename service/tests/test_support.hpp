#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>

#include "support/postgres_cluster.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace corvane::service::testing_support {

inline std::string fixture(const std::string& name) {
  std::ifstream in(std::filesystem::path(CORVANE_SERVICE_FIXTURES) / name, std::ios::binary);
  if (!in) throw std::runtime_error("missing fixture " + name);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void write_file(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// One PostgreSQL server for the whole test run, started when a test first needs it and stopped
// when the run ends. Tests skip when the binaries are not installed.
class SharedPostgres {
 public:
  static SharedPostgres& get() {
    static SharedPostgres instance;
    return instance;
  }

  bool available() const { return !PostgresCluster::binaries().empty(); }

  // A new empty database with a name of its own, on the C cluster or on the one whose default
  // collation is a language's.
  std::string fresh_database(bool language_collation = false) {
    std::lock_guard lock(mutex_);
    auto& cluster = language_collation ? language_cluster_ : cluster_;
    if (!cluster) cluster = std::make_unique<PostgresCluster>(PostgresCluster::Options{.language_collation = language_collation});
    return cluster->create_database("t" + std::to_string(++databases_));
  }

 private:
  std::mutex mutex_;
  std::unique_ptr<PostgresCluster> cluster_;
  std::unique_ptr<PostgresCluster> language_cluster_;
  int databases_ = 0;
};

#define SKIP_WITHOUT_POSTGRES()                                                                    \
  do {                                                                                             \
    if (!::corvane::service::testing_support::SharedPostgres::get().available()) {                 \
      GTEST_SKIP() << "PostgreSQL binaries not found under /usr/lib/postgresql (Debian package "   \
                      "postgresql); the PostgreSQL variant of this test was not run";              \
    }                                                                                              \
  } while (0)

// postgresql_language: a cluster whose default collation is a language's (ICU en-US).
enum class Backend { sqlite, postgresql, postgresql_language };

inline std::string backend_name(const testing::TestParamInfo<Backend>& info) {
  switch (info.param) {
    case Backend::sqlite: return "Sqlite";
    case Backend::postgresql: return "Postgres";
    case Backend::postgresql_language: return "PostgresLanguageCollation";
  }
  return "Unknown";
}

// A database address for the backend: a file in the folder for SQLite, a new database for
// PostgreSQL.
inline std::string database_for(Backend backend, const std::filesystem::path& folder) {
  if (backend == Backend::sqlite) return "sqlite:" + (folder / "service.db").string();
  return SharedPostgres::get().fresh_database(backend == Backend::postgresql_language);
}

}  // namespace corvane::service::testing_support
