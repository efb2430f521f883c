#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace corvane::service {

// One parameter of a statement; statements only ever receive values this way, never spliced text.
using SqlValue = std::variant<std::monostate, std::int64_t, std::string>;

struct SqlResult {
  std::vector<std::vector<std::optional<std::string>>> rows;
  std::int64_t affected = 0;
};

// A failure of the database itself (unreachable, locked for too long, constraint broken).
class StorageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One connection inside one transaction. Placeholders are $1, $2, ... in both databases, so the
// same statement text serves SQLite and PostgreSQL.
class SqlConnection {
 public:
  virtual ~SqlConnection() = default;
  virtual SqlResult run(std::string_view sql, const std::vector<SqlValue>& params = {}) = 0;
};

enum class TxKind { read, write };

class SqlDriver {
 public:
  virtual ~SqlDriver() = default;
  virtual std::string_view name() const = 0;
  // Runs fn in one transaction: committed when fn returns, rolled back when it throws.
  virtual void transact(TxKind kind, const std::function<void(SqlConnection&)>& fn) = 0;
  // Run first inside the migration transaction, so that two services starting at once migrate
  // one after the other.
  virtual std::string migration_lock_statement() const = 0;
  // A consistent copy into a new file while others keep writing; throws where the database
  // has its own tools for that (PostgreSQL: pg_dump).
  virtual void backup(const std::string& path) = 0;
};

// "sqlite:<path>" or "postgresql://..." (also "postgres://...").
std::unique_ptr<SqlDriver> open_driver(const std::string& url, std::size_t connections);
std::unique_ptr<SqlDriver> open_sqlite(const std::string& path);
// Replaces the database at `to` with a checked copy of the one at `from`; nothing may use `to`.
void restore_sqlite(const std::string& from, const std::string& to);
std::unique_ptr<SqlDriver> open_postgresql(const std::string& url, std::size_t connections);

}  // namespace corvane::service
