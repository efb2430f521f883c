/*
 * Runs storage statements on an SQLite file, and restores such a file from a copy. The driver is
 * also the connection it hands to a transaction's function; that base is private, so outside
 * callers reach run only through transact. A mutex is held for the whole transaction, so threads
 * take turns, and a function that called transact or backup again on the same driver would lock
 * against itself. Statements are prepared once and kept until the driver is destroyed. Restoring
 * uses two connections of its own and checks the source before it touches the target.
 */
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <mutex>
#include <unordered_map>
#include <vector>

#include "storage/sql.hpp"

namespace corvane::service {
namespace {

// 10 seconds; after that SQLite reports the database as busy and the statement fails with a
// StorageError.
constexpr int kBusyTimeoutMs = 10000;

// One connection for the whole process: SQLite takes one writer at a time anyway, and waiting on
// our own mutex is cheaper than its busy-retry sleeps. Other processes (the admin command) are
// covered by the busy time-out.
class SqliteDriver final : public SqlDriver, private SqlConnection {
 public:
  explicit SqliteDriver(const std::string& path) {
    // Created readable by the service alone; SQLite gives its -wal and -shm files the same mode.
    if (path != ":memory:" && !path.empty()) {
      // O_EXCL leaves an existing file and its mode alone, so EEXIST is the normal case after the
      // first start.
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd >= 0) ::close(fd);
      else if (errno != EEXIST) throw StorageError("cannot create SQLite database " + path + ": " + std::strerror(errno));
    }
    const int rc = sqlite3_open_v2(path.c_str(), &db_,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                   nullptr);
    if (rc != SQLITE_OK) {
      // A failed open usually still yields a handle, which holds the message and must be closed;
      // without one, the text comes from the code.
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
    // FULL: a save that was answered ok is on disk, also after a power cut.
    run("PRAGMA synchronous=FULL", {});
    // This setting belongs to the connection, not the file, and has no effect inside a
    // transaction, so it is made here before the first one.
    run("PRAGMA foreign_keys=ON", {});
  }

  ~SqliteDriver() override {
    // Statements go first: sqlite3_close refuses to close a connection that still has some.
    for (auto& [sql, statement] : statements_) sqlite3_finalize(statement.stmt);
    sqlite3_close(db_);
  }

  SqliteDriver(const SqliteDriver&) = delete;
  SqliteDriver& operator=(const SqliteDriver&) = delete;

  std::string_view name() const override { return "sqlite"; }
  // No statement is needed: a write transaction already holds SQLite's write lock from its BEGIN
  // IMMEDIATE.
  std::string migration_lock_statement() const override { return {}; }

  void backup(const std::string& path) override {
    // Called outside transact because VACUUM cannot run inside a transaction. The file is created
    // first to fix its mode and to refuse an existing one; VACUUM INTO accepts it because it is
    // empty.
    std::lock_guard lock(mutex_);
    // VACUUM INTO reads one snapshot, so the copy is whole while saves go on.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) throw StorageError("cannot create " + path + ": " + std::strerror(errno));
    ::close(fd);
    try {
      run("VACUUM INTO $1", {path});
    } catch (...) {
      ::unlink(path.c_str());
      throw;
    }
  }

  void transact(TxKind kind, const std::function<void(SqlConnection&)>& fn) override {
    std::lock_guard lock(mutex_);
    // IMMEDIATE takes the write lock at the start, so a function that reads and then writes cannot
    // fail halfway on the upgrade. It stands outside the try, since a failed BEGIN leaves nothing
    // to roll back.
    exec_plain(kind == TxKind::write ? "BEGIN IMMEDIATE" : "BEGIN");
    try {
      fn(*this);
      exec_plain("COMMIT");
    } catch (...) {
      // The result is ignored: after some errors SQLite has already rolled back by itself, and the
      // first exception is the one to report.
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
    // index[i] is SQLite's number for $(i+1). In "VALUES ($2, $1)" $2 appears first and gets 1, so
    // index is {2, 1} and the first value is bound at 2.
    std::vector<int> index;
  };

  const Statement& prepared(std::string_view sql) {
    std::string key(sql);
    if (auto it = statements_.find(key); it != statements_.end()) return it->second;
    Statement s;
    if (sqlite3_prepare_v3(db_, key.c_str(), static_cast<int>(key.size()), SQLITE_PREPARE_PERSISTENT,
                           &s.stmt, nullptr) != SQLITE_OK) {
      throw StorageError("SQLite cannot prepare statement: " + std::string(sqlite3_errmsg(db_)));
    }
    const int count = sqlite3_bind_parameter_count(s.stmt);
    // The names must run from $1 without a gap: a statement with $1 and $3 has a count of 2, finds
    // no $2 and is refused. A repeated $1 counts once.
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
    // References into an unordered_map survive later inserts, so the caller may keep this one.
    // Nothing is evicted, so statement text should come from a fixed set.
    return statements_.emplace(std::move(key), std::move(s)).first->second;
  }

  SqlResult run(std::string_view sql, const std::vector<SqlValue>& params) override {
    const Statement& statement = prepared(sql);
    sqlite3_stmt* stmt = statement.stmt;
    // Runs on exceptions too. A statement left unreset would refuse new bindings and could keep
    // its lock on the database.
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
        // SQLITE_STATIC makes no copy: the text must stay in params until Reset clears the
        // bindings at the end of this call.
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
        // The type is read before the text, because converting a value may change it; the byte
        // count comes after, so that it measures the converted text. An integer 42 comes out as
        // "42".
        if (sqlite3_column_type(stmt, c) == SQLITE_NULL) {
          row.emplace_back(std::nullopt);
        } else {
          const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
          row.emplace_back(std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, c))));
        }
      }
    }
    // SQLite keeps this count from the last insert, update or delete, so it means nothing after a
    // SELECT.
    result.affected = sqlite3_changes64(db_);
    return result;
  }

  sqlite3* db_ = nullptr;
  std::mutex mutex_;
  std::unordered_map<std::string, Statement> statements_;
};

}  // namespace

void restore_sqlite(const std::string& from, const std::string& to) {
  sqlite3* source = nullptr;
  sqlite3* target = nullptr;
  // Holds references to the pointers, so whatever has been opened by the time of a return or throw
  // is closed; closing null does nothing.
  struct Close {
    sqlite3*& a;
    sqlite3*& b;
    ~Close() {
      sqlite3_close(a);
      sqlite3_close(b);
    }
  } close_both{source, target};
  if (sqlite3_open_v2(from.c_str(), &source, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    throw StorageError("cannot open " + from + ": " + sqlite3_errmsg(source));
  }
  // Only a whole copy of this service's database replaces the live one.
  const auto single = [&](const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    std::string value;
    if (sqlite3_prepare_v2(source, sql, -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW) {
      const auto* t = sqlite3_column_text(stmt, 0);
      if (t) value = reinterpret_cast<const char*>(t);
    }
    sqlite3_finalize(stmt);
    return value;
  };
  // Opening does not read the file yet, so a file that is no database is found out here.
  if (single("PRAGMA integrity_check") != "ok") throw StorageError(from + " is not a whole SQLite database");
  // An empty table still counts as "0" and passes; only a missing or unreadable one gives empty
  // text.
  if (single("SELECT COUNT(*) FROM schema_migrations").empty()) {
    throw StorageError(from + " is not a corvane-service database");
  }
  // Without O_TRUNC or O_EXCL an existing database keeps its content until the copy below; a new
  // one gets mode 0600.
  const int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) throw StorageError("cannot open " + to + ": " + std::strerror(errno));
  ::close(fd);
  if (sqlite3_open_v2(to.c_str(), &target, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    throw StorageError("cannot open " + to + ": " + sqlite3_errmsg(target));
  }
  sqlite3_backup* copy = sqlite3_backup_init(target, "main", source, "main");
  if (!copy) throw StorageError("cannot restore into " + to + ": " + sqlite3_errmsg(target));
  // -1 copies all pages in one step, and SQLITE_DONE is the only full success. finish frees the
  // copy and rolls back an incomplete one, so the code is kept for the message.
  const int rc = sqlite3_backup_step(copy, -1);
  sqlite3_backup_finish(copy);
  if (rc != SQLITE_DONE) throw StorageError("restore into " + to + " failed: " + sqlite3_errstr(rc));
}

std::unique_ptr<SqlDriver> open_sqlite(const std::string& path) {
  return std::make_unique<SqliteDriver>(path);
}

}  // namespace corvane::service
