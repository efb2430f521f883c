/*
 * Keeps registrations, saved activities with their records, and daily event totals in SQL through
 * a driver. The operations run their statements inside a driver transaction, as a lambda that
 * fills a result captured from the enclosing method; backup alone goes straight to the driver.
 * migrate has to run first, since the other statements expect its tables. A registration moves
 * from pending to approved, refused or superseded, and only an approved one can be found by its
 * key hash. Times and days are stored and compared as text, so callers must pass one form whose
 * text order is its time order.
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
  // Recorded in schema_migrations once the statements have run; migrate skips versions up to the
  // highest one recorded there.
  int version;
  std::vector<std::string_view> statements;
};

// The list must stay in ascending version order: migrate walks it front to back and compares
// against a version it reads only once. A new database runs both entries, so the unique pending
// index made by the first is dropped again by the second.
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
      {2,
       {
           // A second request for a callsign is a request of its own: it may come from someone else.
           "DROP INDEX registrations_one_pending",
           "ALTER TABLE activities ADD COLUMN sent_id TEXT NOT NULL DEFAULT ''",
           "UPDATE activities SET sent_id = activity_id",
           "ALTER TABLE activities ADD COLUMN install_id TEXT NOT NULL DEFAULT ''",
           "ALTER TABLE activities ADD COLUMN client_saved_at TEXT NOT NULL DEFAULT ''",
           "ALTER TABLE activities ADD COLUMN control_callsign TEXT NOT NULL DEFAULT ''",
           "CREATE INDEX activities_saved ON activities (registration_id, saved_at)",
           "CREATE INDEX activities_saved_all ON activities (saved_at)",
       }},
  };
  return list;
}

// Multi-row inserts keep a 200-record save to a handful of round trips on PostgreSQL.
constexpr std::size_t kRecordsPerInsert = 50;
// Must equal the number of columns named in insert_records_sql and the number of values
// save_activity adds per record. A full batch therefore binds 50 * 8 = 400 parameters.
constexpr std::size_t kRecordColumns = 8;

// NULL and the empty string become the same here, so a registration that was never reviewed shows
// an empty reviewed_at. Where NULL has to stay distinct, as with a record's serial, the optional
// is tested directly instead.
std::string text(const std::optional<std::string>& v) { return v.value_or(""); }

// The one number a COUNT(*) statement gives.
std::size_t count_of(SqlConnection& db, std::string_view sql, const std::vector<SqlValue>& params = {}) {
  // COUNT(*) without GROUP BY gives one row even over an empty table, so at(0) finds a value; a
  // statement that gave no rows would throw here.
  return std::stoull(text(db.run(sql, params).rows.at(0).at(0)));
}

// The order is tied to the indexes in registration_from, so change both together. The last column
// tells only whether a key hash is present; the hash itself is not read out.
const char* kRegistrationColumns =
    "id, callsign, crac_certificate, qth, repeater, status, submitted_at, reviewed_at, review_note, "
    "key_hash IS NOT NULL";

// Expects a row selected with kRegistrationColumns, in that order. The row is indexed without
// bounds checks, so a shorter select list would read past its end.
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

// Builds one INSERT with a group of placeholders per row, numbered straight through. Two rows give
// ($1, ..., $8), ($9, ..., $16), so the caller must pass the values row by row in the column order
// named here. Zero rows would leave VALUES with nothing after it; save_activity's loop never asks
// for that.
std::string insert_records_sql(std::size_t rows) {
  std::string sql =
      "INSERT INTO activity_records (registration_id, activity_id, position, record_id, serial, "
      "callsign, record_time, body) VALUES ";
  // SQL placeholders count from 1, and the counter is not reset between rows because all rows
  // share one parameter list.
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

// Everything pending runs in one transact call, with each version recorded after its statements.
// At stored version 1 the first migration is skipped, the second runs and a row for 2 is added; at
// version 2 nothing is left to do.
void Storage::migrate() {
  driver_->transact(TxKind::write, [&](SqlConnection& db) {
    // Taken before the version is read, so a process that waited here sees the versions its
    // predecessor recorded and does not run them again. A driver with no need of such a lock gives
    // an empty statement.
    if (const auto lock = driver_->migration_lock_statement(); !lock.empty()) db.run(lock);
    db.run("CREATE TABLE IF NOT EXISTS schema_migrations (version BIGINT PRIMARY KEY, applied_at TEXT NOT NULL)");
    // MAX over an empty table is NULL; COALESCE turns it into 0, which lies below the first
    // migration, so a new database runs them all.
    const auto current = db.run("SELECT COALESCE(MAX(version), 0) FROM schema_migrations");
    const int version = std::stoi(text(current.rows.at(0).at(0)));
    for (const auto& m : migrations()) {
      if (m.version <= version) continue;
      for (auto statement : m.statements) db.run(statement);
      db.run("INSERT INTO schema_migrations (version, applied_at) VALUES ($1, $2)",
             {std::int64_t{m.version}, utc_now_iso()});
    }
  });
}

// Reads the table that migrate creates, so on a database that was never migrated the query fails
// rather than giving 0.
int Storage::schema_version() {
  int version = 0;
  driver_->transact(TxKind::read, [&](SqlConnection& db) {
    version = std::stoi(text(db.run("SELECT COALESCE(MAX(version), 0) FROM schema_migrations").rows.at(0).at(0)));
  });
  return version;
}

// Gives back an existing request where one fits, else adds a pending one. Refused and superseded
// rows are not looked at, so sending the same details after a refusal makes a new request with a
// new id.
SubmitOutcome Storage::submit_registration(const RegistrationRequest& request, const std::string& now) {
  SubmitOutcome outcome;
  driver_->transact(TxKind::write, [&](SqlConnection& db) {
    // Only callsign and certificate count here. An approved station that sends a different qth or
    // repeater gets its existing id back, and the stored values stay as they were.
    const auto approved = db.run(
        "SELECT id FROM registrations WHERE callsign = $1 AND crac_certificate = $2 AND status = 'approved'",
        {request.callsign, request.crac_certificate});
    if (!approved.rows.empty()) {
      outcome = {text(approved.rows[0][0]), "approved"};
      return;
    }
    // The same details again are the same request; anything else is a request of its own.
    const auto same = db.run(
        "SELECT id FROM registrations WHERE callsign = $1 AND crac_certificate = $2 AND qth = $3 "
        "AND repeater = $4 AND status = 'pending'",
        {request.callsign, request.crac_certificate, request.qth, request.repeater});
    if (!same.rows.empty()) {
      outcome = {text(same.rows[0][0]), "pending"};
      return;
    }
    const std::string id = random_uuid();
    db.run("INSERT INTO registrations (id, callsign, crac_certificate, qth, repeater, status, submitted_at) "
           "VALUES ($1, $2, $3, $4, $5, 'pending', $6)",
           {id, request.callsign, request.crac_certificate, request.qth, request.repeater, now});
    outcome = {id, "pending"};
  });
  return outcome;
}

// Oldest submission first, with the id settling equal times so that the order is the same on each
// call.
std::vector<Registration> Storage::registrations(bool include_reviewed) {
  std::vector<Registration> out;
  driver_->transact(TxKind::read, [&](SqlConnection& db) {
    const std::string sql = std::string("SELECT ") + kRegistrationColumns + " FROM registrations " +
                            (include_reviewed ? "" : "WHERE status = 'pending' ") +
                            "ORDER BY submitted_at, id";
    for (const auto& row : db.run(sql).rows) out.push_back(registration_from(row));
  });
  return out;
}

std::vector<Registration> Storage::find_registrations(const std::string& reference,
                                                      const std::vector<std::string>& callsign_states) {
  std::vector<Registration> out;
  driver_->transact(TxKind::read, [&](SqlConnection& db) {
    // Equality of the first characters, not a range or LIKE: a range depends on the column's
    // collation (language collations ignore some characters), and LIKE gives "%" a meaning.
    const std::string prefix = lower_ascii(reference);
    // A shorter reference would match too many ids, so it is taken as a callsign only. Longer ones
    // are tried as an id prefix first, in lower case, which relies on ids being stored in lower
    // case.
    if (prefix.size() >= 4) {
      const auto by_id = db.run(std::string("SELECT ") + kRegistrationColumns +
                                    " FROM registrations WHERE substr(id, 1, length($1)) = $1 ORDER BY id",
                                {prefix});
      for (const auto& row : by_id.rows) out.push_back(registration_from(row));
      // An id match ends the search, whatever the status of the rows found; callsign_states limits
      // only the callsign search below. Without a match, a reference of four or more characters is
      // still tried as a callsign.
      if (!out.empty()) return;
    }
    const auto by_callsign = db.run(std::string("SELECT ") + kRegistrationColumns +
                                        " FROM registrations WHERE callsign = $1 ORDER BY submitted_at, id",
                                    {upper_ascii(reference)});
    for (const auto& row : by_callsign.rows) {
      auto r = registration_from(row);
      // An empty callsign_states lets nothing through, so the callsign search then finds no
      // registrations.
      if (std::find(callsign_states.begin(), callsign_states.end(), r.status) != callsign_states.end()) {
        out.push_back(std::move(r));
      }
    }
  });
  return out;
}

// The limit itself is excluded: a request submitted exactly at `before` stays pending. The time
// and note are written to each refused row, and key_hash needs no clearing because only approve
// sets one.
std::size_t Storage::refuse_pending_before(const std::string& before, const std::string& note, const std::string& now) {
  std::size_t count = 0;
  driver_->transact(TxKind::write, [&](SqlConnection& db) {
    count = static_cast<std::size_t>(
        db.run("UPDATE registrations SET status = 'refused', reviewed_at = $2, review_note = $3 "
               "WHERE status = 'pending' AND submitted_at < $1",
               {before, now, note})
            .affected);
  });
  return count;
}

// Deletes from the leaves up. activities refers to registrations without ON DELETE CASCADE, so
// where foreign keys are enforced the registration can't go while a save remains. Records are
// deleted explicitly, so this does not depend on the cascade, which SQLite applies only when
// foreign keys are switched on.
bool Storage::delete_registration(const std::string& id) {
  bool found = false;
  driver_->transact(TxKind::write, [&](SqlConnection& db) {
    db.run("DELETE FROM activity_records WHERE registration_id = $1", {id});
    db.run("DELETE FROM activities WHERE registration_id = $1", {id});
    found = db.run("DELETE FROM registrations WHERE id = $1", {id}).affected > 0;
  });
  return found;
}

// Works from any status. Approving an already approved registration replaces its key hash, so the
// former key no longer finds it, and leaves it out of the returned ids.
std::vector<std::string> Storage::approve(const std::string& id, const std::string& key_hash, const std::string& now) {
  std::vector<std::string> superseded;
  driver_->transact(TxKind::write, [&](SqlConnection& db) {
    const auto found = db.run("SELECT callsign FROM registrations WHERE id = $1", {id});
    // Checked before anything is changed, so an unknown id supersedes no other registration.
    if (found.rows.empty()) throw StorageError("no registration " + id);
    const std::string callsign = text(found.rows[0][0]);
    // The ids must be read before the update below: afterwards these rows are no longer approved
    // and this condition would not find them.
    const auto earlier = db.run(
        "SELECT id FROM registrations WHERE callsign = $1 AND status = 'approved' AND id <> $2",
        {callsign, id});
    for (const auto& row : earlier.rows) superseded.push_back(text(row[0]));
    // Clearing the hash and changing the status each stop the old key on their own, since
    // registration_by_key_hash asks for both. Any number of rows may hold NULL in the UNIQUE
    // key_hash column.
    db.run("UPDATE registrations SET status = 'superseded', key_hash = NULL, reviewed_at = $3 "
           "WHERE callsign = $1 AND status = 'approved' AND id <> $2",
           {callsign, id, now});
    // The empty note removes the reason left by an earlier refusal.
    db.run("UPDATE registrations SET status = 'approved', key_hash = $2, key_issued_at = $3, "
           "reviewed_at = $3, review_note = '' WHERE id = $1",
           {id, key_hash, now});
  });
  return superseded;
}

// Not limited to pending requests: refusing an approved registration also clears its key hash, so
// its key stops working.
void Storage::refuse(const std::string& id, const std::string& note, const std::string& now) {
  driver_->transact(TxKind::write, [&](SqlConnection& db) {
    const auto changed = db.run(
        "UPDATE registrations SET status = 'refused', key_hash = NULL, reviewed_at = $2, review_note = $3 "
        "WHERE id = $1",
        {id, now, note});
    // The update doubles as the existence check; no changed row means that the id is unknown.
    if (changed.affected == 0) throw StorageError("no registration " + id);
  });
}

// key_hash is UNIQUE, so at most one row can match. An unknown key and one whose registration is
// no longer approved both give an empty result.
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
    count = count_of(db, "SELECT COUNT(*) FROM registrations WHERE status = 'pending'");
  });
  return count;
}

// An install id of "a1" turns "default" into "default@a1", so two installs of one registration
// don't overwrite each other's default activity. Without an install id it stays "default", and
// other ids are kept as sent.
std::string stored_activity_id(const ActivitySave& save) {
  if (save.activity_id == "default" && !save.install_id.empty()) return "default@" + save.install_id;
  return save.activity_id;
}

SaveOutcome Storage::save_activity(const std::string& registration_id, const ActivitySave& save,
                                   const std::string& now, std::size_t max_activities) {
  const auto count = static_cast<std::int64_t>(save.records.size());
  const std::string activity_id = stored_activity_id(save);
  // The result for the normal path, set in advance; the early returns below replace it when
  // nothing is written.
  SaveOutcome outcome{SaveResult::saved, count, now};
  driver_->transact(TxKind::write, [&](SqlConnection& db) {
    // FOR UPDATE is PostgreSQL's; SQLite's write transaction already holds the only write lock.
    const auto stored = db.run(std::string("SELECT client_saved_at, record_count, saved_at FROM activities "
                                           "WHERE registration_id = $1 AND activity_id = $2") +
                                   (driver_->name() == "postgresql" ? " FOR UPDATE" : ""),
                               {registration_id, activity_id});
    if (!stored.rows.empty()) {
      // Times of one form compare as texts; a save that says nothing of its time replaces.
      const std::string kept = text(stored.rows[0][0]);
      // Strictly older only: a save with the same client time replaces the stored one, so a
      // repeated send goes through. The outcome then carries the stored count and time rather than
      // those of the rejected save.
      if (!kept.empty() && !save.client_saved_at.empty() && save.client_saved_at < kept) {
        outcome = {SaveResult::older_kept, std::stoll(text(stored.rows[0][1])), text(stored.rows[0][2])};
        return;
      }
    } else if (max_activities > 0) {
      // Reached only for an activity not stored yet, so a registration at its limit can still
      // update what it has. With a limit of 3 and 3 held, a fourth is turned away; a limit of 0
      // means no limit.
      const auto held = count_of(db, "SELECT COUNT(*) FROM activities WHERE registration_id = $1", {registration_id});
      if (held >= max_activities) {
        outcome = {SaveResult::too_many, 0, ""};
        return;
      }
    }
    // The activity row first: on PostgreSQL its row lock queues a second save of the same
    // activity behind this one, so its delete then sees these records.
    db.run("INSERT INTO activities (registration_id, activity_id, activity_name, activity_config, "
           "profile_stats, client, record_count, save_count, first_saved_at, saved_at, sent_id, install_id, "
           "client_saved_at, control_callsign) "
           "VALUES ($1, $2, $3, $4, $5, $6, $7, 1, $8, $8, $9, $10, $11, $12) "
           "ON CONFLICT (registration_id, activity_id) DO UPDATE SET "
           "activity_name = excluded.activity_name, activity_config = excluded.activity_config, "
           "profile_stats = excluded.profile_stats, client = excluded.client, "
           "record_count = excluded.record_count, save_count = activities.save_count + 1, "
           "saved_at = excluded.saved_at, sent_id = excluded.sent_id, "
           "client_saved_at = excluded.client_saved_at, control_callsign = excluded.control_callsign",
           {registration_id, activity_id, save.activity_name, save.activity_config, save.profile_stats,
            save.client, count, now, save.activity_id, save.install_id, save.client_saved_at,
            save.control_callsign});
    // The new save replaces the whole record list, so the old rows go first; their positions would
    // otherwise collide with the new ones in the primary key. A save without records ends here
    // with an empty list.
    db.run("DELETE FROM activity_records WHERE registration_id = $1 AND activity_id = $2",
           {registration_id, activity_id});
    std::vector<SqlValue> params;
    for (std::size_t start = 0; start < save.records.size(); start += kRecordsPerInsert) {
      // The last batch may be smaller: 120 records go in as 50, 50 and 20.
      const std::size_t rows = std::min(kRecordsPerInsert, save.records.size() - start);
      params.clear();
      params.reserve(rows * kRecordColumns);
      for (std::size_t i = start; i < start + rows; ++i) {
        const auto& r = save.records[i];
        params.emplace_back(registration_id);
        params.emplace_back(activity_id);
        // The index in the whole save, not in the batch, so positions run on across batches and
        // activity can give the records back in the order sent.
        params.emplace_back(static_cast<std::int64_t>(i));
        params.emplace_back(r.record_id);
        // serial is the only column of this table that may be NULL; a missing one is passed as
        // monostate so that it isn't stored as a number.
        if (r.serial) params.emplace_back(*r.serial);
        else params.emplace_back(std::monostate{});
        params.emplace_back(r.callsign);
        params.emplace_back(r.time);
        params.emplace_back(r.body);
      }
      db.run(insert_records_sql(rows), params);
    }
  });
  return outcome;
}

namespace {
// Tied to the indexes in summary_from. The aliases a and r must be given by the query, which joins
// registrations for the callsign.
const char* kSummaryColumns =
    "a.registration_id, r.callsign, a.activity_id, a.sent_id, a.activity_name, a.control_callsign, "
    "a.record_count, a.first_saved_at, a.saved_at";

ActivitySummary summary_from(const std::vector<std::optional<std::string>>& row) {
  ActivitySummary a;
  a.registration_id = text(row[0]);
  a.callsign = text(row[1]);
  a.activity_id = text(row[2]);
  a.sent_id = text(row[3]);
  a.activity_name = text(row[4]);
  a.control_callsign = text(row[5]);
  a.record_count = std::stoll(text(row[6]));
  a.first_saved_at = text(row[7]);
  a.saved_at = text(row[8]);
  return a;
}
}  // namespace

// activity_id settles equal saved_at values, so pages don't overlap while the data stays
// unchanged. A limit of 20 with offset 40 gives the 41st to 60th newest save.
std::vector<ActivitySummary> Storage::activities(const std::string& registration_id, std::size_t limit,
                                                 std::size_t offset) {
  std::vector<ActivitySummary> out;
  driver_->transact(TxKind::read, [&](SqlConnection& db) {
    const auto r = db.run(std::string("SELECT ") + kSummaryColumns +
                              " FROM activities a JOIN registrations r ON r.id = a.registration_id "
                              "WHERE a.registration_id = $1 ORDER BY a.saved_at DESC, a.activity_id "
                              "LIMIT $2 OFFSET $3",
                          {registration_id, static_cast<std::int64_t>(limit), static_cast<std::int64_t>(offset)});
    for (const auto& row : r.rows) out.push_back(summary_from(row));
  });
  return out;
}

std::size_t Storage::activity_count(const std::string& registration_id) {
  std::size_t count = 0;
  driver_->transact(TxKind::read, [&](SqlConnection& db) {
    count = count_of(db, "SELECT COUNT(*) FROM activities WHERE registration_id = $1", {registration_id});
  });
  return count;
}

// The callsign is put in upper case before the comparison, as in find_registrations, so it matches
// callsigns stored in upper case.
std::vector<ActivitySummary> Storage::all_activities(const std::string& callsign) {
  std::vector<ActivitySummary> out;
  driver_->transact(TxKind::read, [&](SqlConnection& db) {
    const std::string from = std::string("SELECT ") + kSummaryColumns +
                             " FROM activities a JOIN registrations r ON r.id = a.registration_id ";
    const auto r = callsign.empty()
                       ? db.run(from + "ORDER BY a.saved_at DESC, a.activity_id")
                       : db.run(from + "WHERE r.callsign = $1 ORDER BY a.saved_at DESC, a.activity_id",
                                {upper_ascii(callsign)});
    for (const auto& row : r.rows) out.push_back(summary_from(row));
  });
  return out;
}

// Returns the number of activities removed, not of records. A save made exactly at `before` is
// kept.
std::size_t Storage::purge_saves_before(const std::string& before) {
  std::size_t count = 0;
  driver_->transact(TxKind::write, [&](SqlConnection& db) {
    // Records carry no save time of their own, so it is looked up in their activity. This has to
    // come first: once the activities are gone, nothing would match.
    db.run("DELETE FROM activity_records WHERE EXISTS (SELECT 1 FROM activities a WHERE "
           "a.registration_id = activity_records.registration_id AND a.activity_id = activity_records.activity_id "
           "AND a.saved_at < $1)",
           {before});
    count = static_cast<std::size_t>(db.run("DELETE FROM activities WHERE saved_at < $1", {before}).affected);
  });
  return count;
}

// Days before the given one go and the day itself stays, so what remains is just what event_totals
// gives for the same day.
std::size_t Storage::purge_events_before(const std::string& day) {
  std::size_t count = 0;
  driver_->transact(TxKind::write, [&](SqlConnection& db) {
    count = static_cast<std::size_t>(db.run("DELETE FROM event_counts WHERE day < $1", {day}).affected);
  });
  return count;
}

void Storage::backup(const std::string& path) { driver_->backup(path); }

// Takes the stored id, such as "default@a1", not the one the console sent. Activity and records
// are read in one transaction, and an unknown id gives an empty result.
std::optional<StoredActivity> Storage::activity(const std::string& registration_id, const std::string& activity_id) {
  std::optional<StoredActivity> out;
  driver_->transact(TxKind::read, [&](SqlConnection& db) {
    const auto a = db.run(
        "SELECT activity_name, activity_config, profile_stats, client, record_count, save_count, "
        "first_saved_at, saved_at, sent_id FROM activities WHERE registration_id = $1 AND activity_id = $2",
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
    s.sent_id = text(row[8]);
    const auto records = db.run(
        "SELECT record_id, serial, callsign, record_time, body FROM activity_records "
        "WHERE registration_id = $1 AND activity_id = $2 ORDER BY position",
        {registration_id, activity_id});
    for (const auto& r : records.rows) {
      StoredRecord rec;
      rec.record_id = text(r[0]);
      // A NULL serial leaves the optional empty, the counterpart of the monostate that
      // save_activity passes.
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

// The insert and the increment are one statement, so the total needs no separate read first. The
// first event of a combination stores 1, and a third one brings it to 3.
void Storage::count_event(const EventKey& key) {
  driver_->transact(TxKind::write, [&](SqlConnection& db) {
    db.run("INSERT INTO event_counts (day, event, app_version, edition, language, total) "
           "VALUES ($1, $2, $3, $4, $5, 1) "
           "ON CONFLICT (day, event, app_version, edition, language) DO UPDATE SET "
           "total = event_counts.total + 1",
           {key.day, key.event, key.app_version, key.edition, key.language});
  });
}

// The given day is included. One total comes back per combination of day, event, version, edition
// and language; combinations that never occurred have no row and are not filled in with 0.
std::vector<EventTotal> Storage::event_totals(const std::string& since_day) {
  std::vector<EventTotal> out;
  driver_->transact(TxKind::read, [&](SqlConnection& db) {
    const auto r = db.run(
        "SELECT day, event, app_version, edition, language, total FROM event_counts "
        "WHERE day >= $1 ORDER BY day, event, app_version, edition, language",
        {since_day});
    for (const auto& row : r.rows) {
      // The inner braces fill EventKey by position, so the select list must follow the order of
      // its fields, with the total last.
      out.push_back({{text(row[0]), text(row[1]), text(row[2]), text(row[3]), text(row[4])},
                     std::stoll(text(row[5]))});
    }
  });
  return out;
}

}  // namespace corvane::service
