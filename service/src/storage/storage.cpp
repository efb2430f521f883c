/*
 * Keeps registrations, saved activities and event counts in a SQL database, and creates the schema
 * they need. Each public operation is one driver transaction whose lambda runs the statements and
 * copies results into a local of the method, so an exception undoes the whole operation. migrate
 * has to run before the others, as they rely on its tables and on its unique indexes for their ON
 * CONFLICT clauses. A registration starts as pending and is then approved or refused; approving
 * one supersedes the callsign's earlier approved one. Rows arrive as optional strings and are read
 * by position, so each SELECT list and the code reading it must change together.
 */
#include "storage/storage.hpp"

#include "util.hpp"

#include <algorithm>
#include <string_view>

namespace corvane::service {
namespace {

// Each migration is a list of statements run in one transaction. Append new ones; never edit an
// applied one. Types and syntax are the common ground of SQLite and PostgreSQL.
struct Migration {
  // Must rise along the list: migrate compares it with the highest version stored, so an entry
  // numbered at or below that is never applied.
  int version;
  // The views do not own their text; they rely on string literals, which live as long as the
  // program.
  std::vector<std::string_view> statements;
};

const std::vector<Migration>& migrations() {
  static const std::vector<Migration> list = {
      {1,
       {
           R"(CREATE TABLE registrations (
                id TEXT PRIMARY KEY,
                callsign TEXT NOT NULL,
                crac_certificate TEXT NOT NULL,
                qth TEXT NOT NULL,
                repeater TEXT NOT NULL,
                status TEXT NOT NULL,
                submitted_at TEXT NOT NULL,
                reviewed_at TEXT,
                review_note TEXT,
                key_hash TEXT UNIQUE,
                key_issued_at TEXT))",
           "CREATE INDEX registrations_callsign ON registrations (callsign)",
           "CREATE INDEX registrations_status ON registrations (status, submitted_at)",
           // One open request per callsign: a second submission updates the first.
           "CREATE UNIQUE INDEX registrations_one_pending ON registrations (callsign) WHERE status = 'pending'",
           R"(CREATE TABLE activities (
                registration_id TEXT NOT NULL REFERENCES registrations (id),
                activity_id TEXT NOT NULL,
                activity_name TEXT NOT NULL,
                activity_config TEXT NOT NULL,
                profile_stats TEXT NOT NULL,
                client TEXT NOT NULL,
                record_count BIGINT NOT NULL,
                save_count BIGINT NOT NULL,
                first_saved_at TEXT NOT NULL,
                saved_at TEXT NOT NULL,
                PRIMARY KEY (registration_id, activity_id)))",
           R"(CREATE TABLE activity_records (
                registration_id TEXT NOT NULL,
                activity_id TEXT NOT NULL,
                position BIGINT NOT NULL,
                record_id TEXT NOT NULL,
                serial BIGINT,
                callsign TEXT NOT NULL,
                record_time TEXT NOT NULL,
                body TEXT NOT NULL,
                PRIMARY KEY (registration_id, activity_id, position),
                FOREIGN KEY (registration_id, activity_id)
                  REFERENCES activities (registration_id, activity_id) ON DELETE CASCADE))",
           R"(CREATE TABLE event_counts (
                day TEXT NOT NULL,
                event TEXT NOT NULL,
                app_version TEXT NOT NULL,
                edition TEXT NOT NULL,
                language TEXT NOT NULL,
                total BIGINT NOT NULL,
                PRIMARY KEY (day, event, app_version, edition, language)))",
       }},
  };
  return list;
}

// Multi-row inserts keep a 200-record save to a handful of round trips on PostgreSQL.
constexpr std::size_t kRecordsPerInsert = 50;
// Has to match both the column list in insert_records_sql and the values save_activity pushes per
// record. With 50 rows a full insert carries 50 * 8 = 400 parameters.
constexpr std::size_t kRecordColumns = 8;

// An SQL NULL can no longer be recognised after this, so code that must tell it apart tests the
// optional itself, as activity does for serial.
std::string text(const std::optional<std::string>& v) { return v.value_or(""); }

// The order is fixed by registration_from, which reads these ten columns by index. The key hash
// itself is never selected, only whether there is one.
const char* kRegistrationColumns =
    "id, callsign, crac_certificate, qth, repeater, status, submitted_at, reviewed_at, review_note, "
    "key_hash IS NOT NULL";

// Expects a row selected with kRegistrationColumns; reviewed_at and review_note are NULL until a
// review has set them.
Registration registration_from(const std::vector<std::optional<std::string>>& row) {
  Registration r;
  r.id = text(row[0]);
  r.callsign = text(row[1]);
  r.crac_certificate = text(row[2]);
  r.qth = text(row[3]);
  r.repeater = text(row[4]);
  r.status = text(row[5]);
  r.submitted_at = text(row[6]);
  r.reviewed_at = text(row[7]);
  r.review_note = text(row[8]);
  // SQLite gives 1/0, PostgreSQL t/f.
  const std::string flag = text(row[9]);
  r.has_key = flag == "1" || flag == "t" || flag == "true";
  return r;
}

// Numbers the placeholders straight through all rows: two rows give ($1, ..., $8), ($9, ..., $16).
// The text depends only on the row count, so a driver that caches by text sees few different
// statements.
std::string insert_records_sql(std::size_t rows) {
  std::string sql =
      "INSERT INTO activity_records (registration_id, activity_id, position, record_id, serial, "
      "callsign, record_time, body) VALUES ";
  std::size_t n = 1;
  for (std::size_t r = 0; r < rows; ++r) {
    sql += r ? ", (" : "(";
    for (std::size_t c = 0; c < kRecordColumns; ++c) {
      if (c) sql += ", ";
      sql += '$';
      sql += std::to_string(n++);
    }
    sql += ")";
  }
  return sql;
}

}  // namespace

Storage::Storage(std::unique_ptr<SqlDriver> driver) : driver_(std::move(driver)) {}

// All outstanding migrations and their version rows share one transaction, so a failure in any
// statement leaves the schema as it was before the call.
void Storage::migrate() {
  driver_->transact(TxKind::write, [&](SqlConnection& db) {
    // The lock comes before the version is read; a process that had to wait then sees the versions
    // the other one stored and skips them.
    if (const auto lock = driver_->migration_lock_statement(); !lock.empty()) db.run(lock);
    db.run("CREATE TABLE IF NOT EXISTS schema_migrations (version BIGINT PRIMARY KEY, applied_at TEXT NOT NULL)");
    const auto current = db.run("SELECT COALESCE(MAX(version), 0) FROM schema_migrations");
    // COALESCE turns the NULL of an empty table into 0, so a new database runs everything from
    // version 1. With 1 stored, version 1 is skipped.
    const int version = std::stoi(text(current.rows.at(0).at(0)));
    for (const auto& m : migrations()) {
      if (m.version <= version) continue;
      for (auto statement : m.statements) db.run(statement);
      db.run("INSERT INTO schema_migrations (version, applied_at) VALUES ($1, $2)",
             {std::int64_t{m.version}, utc_now_iso()});
    }
  });
}

// Needs the schema_migrations table, so it throws on a database that migrate has never touched.
int Storage::schema_version() {
  int version = 0;
  driver_->transact(TxKind::read, [&](SqlConnection& db) {
    version = std::stoi(text(db.run("SELECT COALESCE(MAX(version), 0) FROM schema_migrations").rows.at(0).at(0)));
  });
  return version;
}

// Either finds the same callsign and certificate already approved, or creates or refreshes the
// callsign's single pending row. An approved callsign that submits another certificate gets a
// pending row beside the approved one, which stays valid until approve replaces it.
SubmitOutcome Storage::submit_registration(const RegistrationRequest& request, const std::string& now) {
  SubmitOutcome outcome;
  driver_->transact(TxKind::write, [&](SqlConnection& db) {
    const auto approved = db.run(
        "SELECT id FROM registrations WHERE callsign = $1 AND crac_certificate = $2 AND status = 'approved'",
        {request.callsign, request.crac_certificate});
    // Nothing is written in this case, so a different qth or repeater in the request is not
    // stored.
    if (!approved.rows.empty()) {
      outcome = {text(approved.rows[0][0]), "approved"};
      return;
    }
    // The conflict target repeats the WHERE of the registrations_one_pending index, which both
    // databases need to match a partial index. On conflict the row keeps its id and the new UUID
    // is dropped: if A is pending and the second submission draws B, RETURNING gives A.
    const auto row = db.run(
        "INSERT INTO registrations (id, callsign, crac_certificate, qth, repeater, status, submitted_at) "
        "VALUES ($1, $2, $3, $4, $5, 'pending', $6) "
        "ON CONFLICT (callsign) WHERE status = 'pending' DO UPDATE SET "
        "crac_certificate = excluded.crac_certificate, qth = excluded.qth, "
        "repeater = excluded.repeater, submitted_at = excluded.submitted_at "
        "RETURNING id",
        {random_uuid(), request.callsign, request.crac_certificate, request.qth, request.repeater, now});
    outcome = {text(row.rows.at(0).at(0)), "pending"};
  });
  return outcome;
}

std::vector<Registration> Storage::registrations(bool include_reviewed) {
  std::vector<Registration> out;
  driver_->transact(TxKind::read, [&](SqlConnection& db) {
    // Sorting by id after the time gives registrations submitted at the same instant a stable
    // order.
    const std::string sql = std::string("SELECT ") + kRegistrationColumns + " FROM registrations " +
                            (include_reviewed ? "" : "WHERE status = 'pending' ") +
                            "ORDER BY submitted_at, id";
    for (const auto& row : db.run(sql).rows) out.push_back(registration_from(row));
  });
  return out;
}

// Tries the reference as an id prefix first and as a callsign only if no id matched. A prefix
// shared by several ids returns them all, so the caller has to check how many came back.
std::vector<Registration> Storage::find_registrations(const std::string& reference) {
  std::vector<Registration> out;
  driver_->transact(TxKind::read, [&](SqlConnection& db) {
    // Prefix match by range rather than LIKE, so "%" and "_" in the reference mean nothing.
    const std::string prefix = lower_ascii(reference);
    if (prefix.size() >= 4) {
      // The upper bound works because hex digits and hyphens sort below 0x7F in byte order: "3fa9"
      // covers every id from "3fa9" up to, but not including, "3fa9" followed by 0x7F.
      const auto by_id = db.run(std::string("SELECT ") + kRegistrationColumns +
                                    " FROM registrations WHERE id >= $1 AND id < $2 ORDER BY id",
                                {prefix, prefix + "\x7f"});
      for (const auto& row : by_id.rows) out.push_back(registration_from(row));
      if (!out.empty()) return;
    }
    // Only callsigns stored in upper case can match, since submit_registration stores them as
    // given. The partial unique index allows one pending row at most.
    const auto by_callsign = db.run(std::string("SELECT ") + kRegistrationColumns +
                                        " FROM registrations WHERE callsign = $1 AND status = 'pending'",
                                    {upper_ascii(reference)});
    for (const auto& row : by_callsign.rows) out.push_back(registration_from(row));
  });
  return out;
}

// Supersedes the callsign's other approved rows and then approves this one, so both changes appear
// together or not at all. The current status is not looked at: a refused registration can be
// approved, and approving an approved one again replaces its key hash.
std::vector<std::string> Storage::approve(const std::string& id, const std::string& key_hash, const std::string& now) {
  std::vector<std::string> superseded;
  driver_->transact(TxKind::write, [&](SqlConnection& db) {
    const auto found = db.run("SELECT callsign FROM registrations WHERE id = $1", {id});
    if (found.rows.empty()) throw StorageError("no registration " + id);
    const std::string callsign = text(found.rows[0][0]);
    // Has to run before the update below, after which these rows are no longer 'approved' and
    // could not be found. Leaving out the id itself keeps a repeated approval from superseding its
    // own row.
    const auto earlier = db.run(
        "SELECT id FROM registrations WHERE callsign = $1 AND status = 'approved' AND id <> $2",
        {callsign, id});
    for (const auto& row : earlier.rows) superseded.push_back(text(row[0]));
    // Clearing the hash ends the old key; the UNIQUE constraint on key_hash allows any number of
    // NULLs.
    db.run("UPDATE registrations SET status = 'superseded', key_hash = NULL, reviewed_at = $3 "
           "WHERE callsign = $1 AND status = 'approved' AND id <> $2",
           {callsign, id, now});
    db.run("UPDATE registrations SET status = 'approved', key_hash = $2, key_issued_at = $3, "
           "reviewed_at = $3, review_note = '' WHERE id = $1",
           {id, key_hash, now});
  });
  return superseded;
}

// Works on an approved registration too: its hash is cleared, so its key stops being found.
void Storage::refuse(const std::string& id, const std::string& note, const std::string& now) {
  driver_->transact(TxKind::write, [&](SqlConnection& db) {
    const auto changed = db.run(
        "UPDATE registrations SET status = 'refused', key_hash = NULL, reviewed_at = $2, review_note = $3 "
        "WHERE id = $1",
        {id, now, note});
    // No row changed means the id does not exist, as the WHERE tests nothing else.
    if (changed.affected == 0) throw StorageError("no registration " + id);
  });
}

// Takes the hash, not the key. UNIQUE on key_hash means one row at most, and the status test keeps
// any row that is not approved from matching.
std::optional<Registration> Storage::registration_by_key_hash(const std::string& key_hash) {
  std::optional<Registration> out;
  driver_->transact(TxKind::read, [&](SqlConnection& db) {
    const auto r = db.run(std::string("SELECT ") + kRegistrationColumns +
                              " FROM registrations WHERE key_hash = $1 AND status = 'approved'",
                          {key_hash});
    if (!r.rows.empty()) out = registration_from(r.rows[0]);
  });
  return out;
}

// Compares the callsign exactly as given, without the upper-casing find_registrations does, and
// returns rows of every status.
std::vector<Registration> Storage::registrations_by_callsign(const std::string& callsign) {
  std::vector<Registration> out;
  driver_->transact(TxKind::read, [&](SqlConnection& db) {
    const auto r = db.run(std::string("SELECT ") + kRegistrationColumns +
                              " FROM registrations WHERE callsign = $1 ORDER BY submitted_at",
                          {callsign});
    for (const auto& row : r.rows) out.push_back(registration_from(row));
  });
  return out;
}

std::size_t Storage::pending_count() {
  std::size_t count = 0;
  driver_->transact(TxKind::read, [&](SqlConnection& db) {
    count = std::stoul(text(db.run("SELECT COUNT(*) FROM registrations WHERE status = 'pending'").rows.at(0).at(0)));
  });
  return count;
}

// Upserts the activity row, then replaces its records. A repeated save raises save_count by one
// and leaves first_saved_at alone because the update list omits it. The registration must exist,
// or the foreign key rejects the insert.
std::int64_t Storage::save_activity(const std::string& registration_id, const ActivitySave& save,
                                    const std::string& now) {
  const auto count = static_cast<std::int64_t>(save.records.size());
  driver_->transact(TxKind::write, [&](SqlConnection& db) {
    // The activity row first: on PostgreSQL its row lock queues a second save of the same
    // activity behind this one, so its delete then sees these records.
    db.run("INSERT INTO activities (registration_id, activity_id, activity_name, activity_config, "
           "profile_stats, client, record_count, save_count, first_saved_at, saved_at) "
           "VALUES ($1, $2, $3, $4, $5, $6, $7, 1, $8, $8) "
           "ON CONFLICT (registration_id, activity_id) DO UPDATE SET "
           "activity_name = excluded.activity_name, activity_config = excluded.activity_config, "
           "profile_stats = excluded.profile_stats, client = excluded.client, "
           "record_count = excluded.record_count, save_count = activities.save_count + 1, "
           "saved_at = excluded.saved_at",
           {registration_id, save.activity_id, save.activity_name, save.activity_config, save.profile_stats,
            save.client, count, now});
    // Deleting everything first means a shorter save leaves no old tail: going from 120 records to
    // 80 would otherwise keep positions 80 to 119 and collide on the rest.
    db.run("DELETE FROM activity_records WHERE registration_id = $1 AND activity_id = $2",
           {registration_id, save.activity_id});
    std::vector<SqlValue> params;
    // 120 records go out as 50, 50 and 20, with start at 0, 50 and 100. An empty save skips the
    // loop and leaves the activity with no records.
    for (std::size_t start = 0; start < save.records.size(); start += kRecordsPerInsert) {
      const std::size_t rows = std::min(kRecordsPerInsert, save.records.size() - start);
      params.clear();
      params.reserve(rows * kRecordColumns);
      // The pushes follow the column order in insert_records_sql. The position i counts across
      // batches, not within one, and is what activity sorts by to restore the saved order.
      for (std::size_t i = start; i < start + rows; ++i) {
        const auto& r = save.records[i];
        params.emplace_back(registration_id);
        params.emplace_back(save.activity_id);
        params.emplace_back(static_cast<std::int64_t>(i));
        params.emplace_back(r.record_id);
        // A missing serial is stored as NULL, so it stays distinct from 0 when read back.
        if (r.serial) params.emplace_back(*r.serial);
        else params.emplace_back(std::monostate{});
        params.emplace_back(r.callsign);
        params.emplace_back(r.time);
        params.emplace_back(r.body);
      }
      db.run(insert_records_sql(rows), params);
    }
  });
  return count;
}

// Returns nothing when the activity was never saved; one saved without records comes back with an
// empty list.
std::optional<StoredActivity> Storage::activity(const std::string& registration_id, const std::string& activity_id) {
  std::optional<StoredActivity> out;
  driver_->transact(TxKind::read, [&](SqlConnection& db) {
    const auto a = db.run(
        "SELECT activity_name, activity_config, profile_stats, client, record_count, save_count, "
        "first_saved_at, saved_at FROM activities WHERE registration_id = $1 AND activity_id = $2",
        {registration_id, activity_id});
    if (a.rows.empty()) return;
    const auto& row = a.rows[0];
    StoredActivity s;
    s.activity_id = activity_id;
    s.activity_name = text(row[0]);
    s.activity_config = text(row[1]);
    s.profile_stats = text(row[2]);
    s.client = text(row[3]);
    s.record_count = std::stoll(text(row[4]));
    s.save_count = std::stoll(text(row[5]));
    s.first_saved_at = text(row[6]);
    s.saved_at = text(row[7]);
    // Read in the same transaction as the activity row, which on SQLite gives both queries one
    // snapshot, so a save in between cannot mix old and new.
    const auto records = db.run(
        "SELECT record_id, serial, callsign, record_time, body FROM activity_records "
        "WHERE registration_id = $1 AND activity_id = $2 ORDER BY position",
        {registration_id, activity_id});
    for (const auto& r : records.rows) {
      StoredRecord rec;
      rec.record_id = text(r[0]);
      if (r[1]) rec.serial = std::stoll(*r[1]);
      rec.callsign = text(r[2]);
      rec.time = text(r[3]);
      rec.body = text(r[4]);
      s.records.push_back(std::move(rec));
    }
    out = std::move(s);
  });
  return out;
}

// Keeps one row per combination of the five key fields. The database does the adding, so two
// processes counting the same event at once do not lose an increment.
void Storage::count_event(const EventKey& key) {
  driver_->transact(TxKind::write, [&](SqlConnection& db) {
    db.run("INSERT INTO event_counts (day, event, app_version, edition, language, total) "
           "VALUES ($1, $2, $3, $4, $5, 1) "
           "ON CONFLICT (day, event, app_version, edition, language) DO UPDATE SET "
           "total = event_counts.total + 1",
           {key.day, key.event, key.app_version, key.edition, key.language});
  });
}

// The first day is included. Days are compared as text, which follows the calendar only for
// fixed-width year-month-day values such as utc_day returns.
std::vector<EventTotal> Storage::event_totals(const std::string& since_day) {
  std::vector<EventTotal> out;
  driver_->transact(TxKind::read, [&](SqlConnection& db) {
    const auto r = db.run(
        "SELECT day, event, app_version, edition, language, total FROM event_counts "
        "WHERE day >= $1 ORDER BY day, event, app_version, edition, language",
        {since_day});
    for (const auto& row : r.rows) {
      out.push_back({{text(row[0]), text(row[1]), text(row[2]), text(row[3]), text(row[4])},
                     std::stoll(text(row[5]))});
    }
  });
  return out;
}

}  // namespace corvane::service
