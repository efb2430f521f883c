/*
 * Runs storage statements on PostgreSQL through libpqxx, and picks the driver for a database
 * address. A transaction takes a connection from a bounded pool, wraps it for the caller's
 * function, commits, and gives the connection back, or drops it when the link broke. Prepared
 * statements belong to their connection and travel with it through the pool. The mutex guards the
 * pool's bookkeeping; connecting and running statements happen outside it.
 */
#include <pqxx/pqxx>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <unordered_map>

#include "storage/sql.hpp"

namespace corvane::service {
namespace {

// A request that cannot get a connection or whose statement runs too long gets 503, rather
// than holding its thread while the queue grows.
constexpr auto kPoolWait = std::chrono::seconds(10);
constexpr int kStatementTimeoutMs = 15000;

// A pooled connection with the statements it has prepared: the same statement text runs often
// (every save runs the same handful), so each is parsed and planned once per connection.
struct Pooled {
  std::unique_ptr<pqxx::connection> connection;
  std::unordered_map<std::string, std::string> prepared;  // statement text -> name
};

class PgConnection final : public SqlConnection {
 public:
  PgConnection(pqxx::transaction_base& tx, Pooled& pooled) : tx_(tx), pooled_(pooled) {}

  SqlResult run(std::string_view sql, const std::vector<SqlValue>& params) override {
    // Values travel as text, 42 as "42" and a monostate as NULL; the server converts them to the
    // statement's parameter types.
    std::vector<std::optional<std::string>> texts;
    texts.reserve(params.size());
    for (const auto& p : params) {
      if (const auto* n = std::get_if<std::int64_t>(&p)) texts.emplace_back(std::to_string(*n));
      else if (const auto* s = std::get_if<std::string>(&p)) texts.emplace_back(*s);
      else texts.emplace_back(std::nullopt);
    }
    std::string text(sql);
    auto it = pooled_.prepared.find(text);
    if (it == pooled_.prepared.end()) {
      // Names run s0, s1, ...; entries are never removed, so the map size is an unused number. The
      // entry is added after prepare succeeds, so a failed statement is not taken for a prepared
      // one.
      std::string name(1, 's');
      name += std::to_string(pooled_.prepared.size());
      pooled_.connection->prepare(name, text);
      it = pooled_.prepared.emplace(std::move(text), name).first;
    }
    const pqxx::result r = tx_.exec_prepared(it->second, pqxx::prepare::make_dynamic_params(texts));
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
  Pooled& pooled_;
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
    // The lock ends with the transaction, so a failed migration frees it too. Services sharing a
    // database must use the same number.
    return "SELECT pg_advisory_xact_lock(7317520931)";
  }

  void backup(const std::string&) override {
    throw StorageError("a PostgreSQL database is backed up with its own tools: pg_dump -Fc -f FILE <database>");
  }

  // The kind is ignored: reads and writes run in the same sort of transaction. When fn throws, tx
  // is destroyed, and so rolled back, before a handler below hands the connection on.
  void transact(TxKind, const std::function<void(SqlConnection&)>& fn) override {
    auto connection = acquire();
    try {
      pqxx::work tx(*connection->connection);
      PgConnection wrapped(tx, *connection);
      fn(wrapped);
      tx.commit();
    } catch (const pqxx::broken_connection& e) {
      // This only frees the slot in the count; the broken connection itself closes when the local
      // pointer goes out of scope.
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
  std::unique_ptr<Pooled> acquire() {
    std::unique_lock lock(mutex_);
    // One deadline for the whole call, so being woken and losing the connection to another thread
    // does not extend the wait.
    const auto deadline = std::chrono::steady_clock::now() + kPoolWait;
    for (;;) {
      if (!idle_.empty()) {
        auto c = std::move(idle_.back());
        idle_.pop_back();
        return c;
      }
      if (open_ < size_) {
        // The slot is counted before unlocking, so two threads cannot both take the last one while
        // connecting. A failure gives it back and wakes a waiter to try.
        ++open_;
        lock.unlock();
        try {
          auto c = std::make_unique<Pooled>(Pooled{std::make_unique<pqxx::connection>(url_), {}});
          pqxx::nontransaction(*c->connection).exec("SET statement_timeout = " + std::to_string(kStatementTimeoutMs));
          return c;
        } catch (const std::exception& e) {
          lock.lock();
          --open_;
          changed_.notify_one();
          throw StorageError(std::string("cannot connect to PostgreSQL: ") + e.what());
        }
      }
      // A time-out alone is not a failure: if a connection or a slot turned up at that moment, the
      // loop takes it.
      if (changed_.wait_until(lock, deadline) == std::cv_status::timeout && idle_.empty() && open_ >= size_) {
        throw StorageError("no PostgreSQL connection became free in time");
      }
    }
  }

  void release(std::unique_ptr<Pooled> c) {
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
  std::vector<std::unique_ptr<Pooled>> idle_;
  // Connections idle, in use or being opened; never more than size_.
  std::size_t open_ = 0;
};

}  // namespace

std::unique_ptr<SqlDriver> open_postgresql(const std::string& url, std::size_t connections) {
  return std::make_unique<PostgresDriver>(url, connections);
}

std::unique_ptr<SqlDriver> open_driver(const std::string& url, std::size_t connections) {
  // The prefix is 7 characters long, so "sqlite:corvane-service.db" opens the file
  // corvane-service.db.
  if (url.rfind("sqlite:", 0) == 0) return open_sqlite(url.substr(7));
  if (url.rfind("postgresql://", 0) == 0 || url.rfind("postgres://", 0) == 0) {
    return open_postgresql(url, connections);
  }
  throw StorageError("unknown database address (expected sqlite:<file> or postgresql://...)");
}

}  // namespace corvane::service
