#include <sqlite3.h>

#include <mutex>
#include <unordered_map>
#include <vector>

#include "storage/sql.hpp"

namespace corvane::service {
namespace {

constexpr int kBusyTimeoutMs = 10000;

// One connection for the whole process: SQLite takes one writer at a time anyway, and waiting on
// our own mutex is cheaper than its busy-retry sleeps. Other processes (the admin command) are
// covered by the busy time-out.
class SqliteDriver final : public SqlDriver, private SqlConnection {
 public:
  explicit SqliteDriver(const std::string& path) {
    const int rc = sqlite3_open_v2(path.c_str(), &db_,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                   nullptr);
    if (rc != SQLITE_OK) {
      // The handle is null only when SQLite could not allocate it; otherwise even a failed open
      // leaves one that holds the message and must be closed.
      const std::string why = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
      sqlite3_close(db_);
      db_ = nullptr;
      throw StorageError("cannot open SQLite database " + path + ": " + why);
    }
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    const auto mode = run("PRAGMA journal_mode=WAL", {});
    if (mode.rows.empty() || !mode.rows[0][0] || *mode.rows[0][0] != "wal") {
      throw StorageError("SQLite database " + path + " cannot use write-ahead logging");
    }
    run("PRAGMA synchronous=NORMAL", {});
    // Off by default and set per connection; without it the schema's REFERENCES and ON DELETE
    // CASCADE clauses would not be enforced.
    run("PRAGMA foreign_keys=ON", {});
  }

  ~SqliteDriver() override {
    // Statements go first, because sqlite3_close refuses a connection that still has unfinalized
    // ones.
    for (auto& [sql, statement] : statements_) sqlite3_finalize(statement.stmt);
    sqlite3_close(db_);
  }

  SqliteDriver(const SqliteDriver&) = delete;
  SqliteDriver& operator=(const SqliteDriver&) = delete;

  std::string_view name() const override { return "sqlite"; }
  std::string migration_lock_statement() const override { return {}; }

  // The mutex is not recursive, so fn must not call transact on the same driver again.
  void transact(TxKind kind, const std::function<void(SqlConnection&)>& fn) override {
    std::lock_guard lock(mutex_);
    // BEGIN IMMEDIATE takes the write lock at once, so a transaction that reads before it writes
    // cannot fail halfway while upgrading its lock. It stands outside the try because a failed
    // BEGIN leaves nothing to roll back.
    exec_plain(kind == TxKind::write ? "BEGIN IMMEDIATE" : "BEGIN");
    try {
      fn(*this);
      exec_plain("COMMIT");
    } catch (...) {
      // The result is ignored so that the first exception is the one that leaves. A failed COMMIT
      // also ends here.
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      throw;
    }
  }

 private:
  void exec_plain(const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
      const std::string why = message ? message : "unknown error";
      sqlite3_free(message);
      throw StorageError(std::string(sql) + ": " + why);
    }
  }

  // A prepared statement and, for $1, $2, ..., the index SQLite gave each: SQLite numbers named
  // parameters by first appearance and finds a name by a linear search, so the lookup is done
  // once here rather than for every value of a 400-value insert.
  struct Statement {
    sqlite3_stmt* stmt = nullptr;
    std::vector<int> index;
  };

  // Returns a reference into the map, which stays valid as entries are added because unordered_map
  // does not move its elements. For "SET a = $3 WHERE b = $1 AND c = $2" SQLite numbers $3 as 1,
  // $1 as 2 and $2 as 3, so index holds {2, 3, 1}. A gap in the numbering throws.
  const Statement& prepared(std::string_view sql) {
    std::string key(sql);
    if (auto it = statements_.find(key); it != statements_.end()) return it->second;
    Statement s;
    if (sqlite3_prepare_v3(db_, key.c_str(), static_cast<int>(key.size()), SQLITE_PREPARE_PERSISTENT,
                           &s.stmt, nullptr) != SQLITE_OK) {
      throw StorageError("SQLite cannot prepare statement: " + std::string(sqlite3_errmsg(db_)));
    }
    const int count = sqlite3_bind_parameter_count(s.stmt);
    for (int i = 1; i <= count; ++i) {
      std::string name(1, '$');
      name += std::to_string(i);
      const int index = sqlite3_bind_parameter_index(s.stmt, name.c_str());
      if (index == 0) {
        sqlite3_finalize(s.stmt);
        throw StorageError("statement has no parameter " + name);
      }
      s.index.push_back(index);
    }
    return statements_.emplace(std::move(key), std::move(s)).first->second;
  }

  SqlResult run(std::string_view sql, const std::vector<SqlValue>& params) override {
    const Statement& statement = prepared(sql);
    sqlite3_stmt* stmt = statement.stmt;
    // Declared before the first check so that every exit, throws included, leaves the cached
    // statement ready to bind again.
    struct Reset {
      sqlite3_stmt* s;
      ~Reset() {
        sqlite3_reset(s);
        sqlite3_clear_bindings(s);
      }
    } reset{stmt};
    if (statement.index.size() != params.size()) {
      throw StorageError("statement takes " + std::to_string(statement.index.size()) + " parameters, given " +
                         std::to_string(params.size()));
    }
    for (std::size_t i = 0; i < params.size(); ++i) {
      const int index = statement.index[i];
      int rc = SQLITE_OK;
      if (const auto* n = std::get_if<std::int64_t>(&params[i])) {
        rc = sqlite3_bind_int64(stmt, index, *n);
      } else if (const auto* s = std::get_if<std::string>(&params[i])) {
        // SQLITE_STATIC makes no copy: the text must outlive the stepping, which it does because
        // params belongs to the caller and Reset clears the bindings on return.
        rc = sqlite3_bind_text(stmt, index, s->data(), static_cast<int>(s->size()), SQLITE_STATIC);
      } else {
        rc = sqlite3_bind_null(stmt, index);
      }
      if (rc != SQLITE_OK) {
        throw StorageError("SQLite cannot bind $" + std::to_string(i + 1) + ": " + sqlite3_errstr(rc));
      }
    }
    SqlResult result;
    const int columns = sqlite3_column_count(stmt);
    for (;;) {
      const int rc = sqlite3_step(stmt);
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) throw StorageError("SQLite: " + std::string(sqlite3_errmsg(db_)));
      auto& row = result.rows.emplace_back();
      row.reserve(static_cast<std::size_t>(columns));
      for (int c = 0; c < columns; ++c) {
        if (sqlite3_column_type(stmt, c) == SQLITE_NULL) {
          row.emplace_back(std::nullopt);
        } else {
          // Ask for the text before the byte count, since the call may convert the value, as it
          // does for integers.
          const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
          row.emplace_back(std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, c))));
        }
      }
    }
    // Counts the latest INSERT, UPDATE or DELETE on the connection, so it means nothing after a
    // SELECT.
    result.affected = sqlite3_changes64(db_);
    return result;
  }

  sqlite3* db_ = nullptr;
  std::mutex mutex_;
  std::unordered_map<std::string, Statement> statements_;
};

}  // namespace

std::unique_ptr<SqlDriver> open_sqlite(const std::string& path) {
  return std::make_unique<SqliteDriver>(path);
}

}  // namespace corvane::service
