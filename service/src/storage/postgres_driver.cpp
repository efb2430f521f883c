#include <pqxx/pqxx>

#include <condition_variable>
#include <mutex>

#include "storage/sql.hpp"

namespace corvane::service {
namespace {

class PgConnection final : public SqlConnection {
 public:
  explicit PgConnection(pqxx::transaction_base& tx) : tx_(tx) {}

  SqlResult run(std::string_view sql, const std::vector<SqlValue>& params) override {
    std::vector<std::optional<std::string>> texts;
    texts.reserve(params.size());
    for (const auto& p : params) {
      if (const auto* n = std::get_if<std::int64_t>(&p)) texts.emplace_back(std::to_string(*n));
      else if (const auto* s = std::get_if<std::string>(&p)) texts.emplace_back(*s);
      else texts.emplace_back(std::nullopt);
    }
    const pqxx::result r = tx_.exec_params(std::string(sql), pqxx::prepare::make_dynamic_params(texts));
    SqlResult result;
    result.affected = static_cast<std::int64_t>(r.affected_rows());
    result.rows.reserve(r.size());
    for (const auto& row : r) {
      auto& out = result.rows.emplace_back();
      out.reserve(row.size());
      for (const auto& field : row) {
        if (field.is_null()) out.emplace_back(std::nullopt);
        else out.emplace_back(std::string(field.c_str(), field.size()));
      }
    }
    return result;
  }

 private:
  pqxx::transaction_base& tx_;
};

// A small pool: connections are opened when first needed and dropped when they break.
class PostgresDriver final : public SqlDriver {
 public:
  PostgresDriver(std::string url, std::size_t size) : url_(std::move(url)), size_(size) {
    // Fail at start, not at the first request, when the server cannot be reached.
    release(acquire());
  }

  std::string_view name() const override { return "postgresql"; }
  std::string migration_lock_statement() const override {
    return "SELECT pg_advisory_xact_lock(7317520931)";
  }

  void transact(TxKind, const std::function<void(SqlConnection&)>& fn) override {
    auto connection = acquire();
    try {
      pqxx::work tx(*connection);
      PgConnection wrapped(tx);
      fn(wrapped);
      tx.commit();
    } catch (const pqxx::broken_connection& e) {
      discard();
      throw StorageError(std::string("PostgreSQL connection lost: ") + e.what());
    } catch (const pqxx::sql_error& e) {
      release(std::move(connection));
      throw StorageError(std::string("PostgreSQL: ") + e.what());
    } catch (...) {
      release(std::move(connection));
      throw;
    }
    release(std::move(connection));
  }

 private:
  std::unique_ptr<pqxx::connection> acquire() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (!idle_.empty()) {
        auto c = std::move(idle_.back());
        idle_.pop_back();
        return c;
      }
      if (open_ < size_) {
        ++open_;
        lock.unlock();
        try {
          return std::make_unique<pqxx::connection>(url_);
        } catch (const std::exception& e) {
          lock.lock();
          --open_;
          changed_.notify_one();
          throw StorageError(std::string("cannot connect to PostgreSQL: ") + e.what());
        }
      }
      changed_.wait(lock);
    }
  }

  void release(std::unique_ptr<pqxx::connection> c) {
    std::lock_guard lock(mutex_);
    idle_.push_back(std::move(c));
    changed_.notify_one();
  }

  void discard() {
    std::lock_guard lock(mutex_);
    --open_;
    changed_.notify_one();
  }

  std::string url_;
  std::size_t size_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::unique_ptr<pqxx::connection>> idle_;
  std::size_t open_ = 0;
};

}  // namespace

std::unique_ptr<SqlDriver> open_postgresql(const std::string& url, std::size_t connections) {
  return std::make_unique<PostgresDriver>(url, connections);
}

std::unique_ptr<SqlDriver> open_driver(const std::string& url, std::size_t connections) {
  if (url.rfind("sqlite:", 0) == 0) return open_sqlite(url.substr(7));
  if (url.rfind("postgresql://", 0) == 0 || url.rfind("postgres://", 0) == 0) {
    return open_postgresql(url, connections);
  }
  throw StorageError("unknown database address (expected sqlite:<file> or postgresql://...)");
}

}  // namespace corvane::service
