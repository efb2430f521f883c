#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "storage/sql.hpp"

namespace corvane::service {

struct Registration {
  std::string id;
  std::string callsign;
  std::string crac_certificate;
  std::string qth;
  std::string repeater;
  std::string status;  // "pending", "approved", "refused" or "superseded"
  std::string submitted_at;
  std::string reviewed_at;
  std::string review_note;
  bool has_key = false;
};

struct RegistrationRequest {
  std::string callsign;
  std::string crac_certificate;
  std::string qth;
  std::string repeater;
};

struct SubmitOutcome {
  std::string id;
  std::string status;  // "approved" when this callsign and certificate are already approved
};

struct StoredRecord {
  std::string record_id;
  std::optional<std::int64_t> serial;
  std::string callsign;
  std::string time;
  std::string body;  // the whole record as JSON text
};

struct ActivitySave {
  std::string activity_id;
  std::string activity_name;
  std::string activity_config;  // JSON texts
  std::string profile_stats;
  std::string client;
  std::vector<StoredRecord> records;
};

struct StoredActivity {
  std::string activity_id;
  std::string activity_name;
  std::string activity_config;
  std::string profile_stats;
  std::string client;
  std::int64_t record_count = 0;
  std::int64_t save_count = 0;
  std::string first_saved_at;
  std::string saved_at;
  std::vector<StoredRecord> records;
};

struct EventKey {
  std::string day;
  std::string event;
  std::string app_version;
  std::string edition;
  std::string language;
};

struct EventTotal {
  EventKey key;
  std::int64_t total = 0;
};

// What the service keeps: registrations, saved activities with their records, and usage totals.
// The same statements run on SQLite and PostgreSQL; only the driver differs.
class Storage {
 public:
  explicit Storage(std::unique_ptr<SqlDriver> driver);

  std::string_view backend() const { return driver_->name(); }

  // Brings the schema up to date; safe to run from several processes at once.
  void migrate();
  int schema_version();

  SubmitOutcome submit_registration(const RegistrationRequest& request, const std::string& now);
  std::vector<Registration> registrations(bool include_reviewed);
  // A unique id prefix (at least 4 characters) or a callsign with one pending registration.
  std::vector<Registration> find_registrations(const std::string& reference);
  // Sets the registration approved with this key hash; an earlier approved registration of the
  // same callsign is superseded and its key stops working. Returns the superseded ids.
  std::vector<std::string> approve(const std::string& id, const std::string& key_hash, const std::string& now);
  void refuse(const std::string& id, const std::string& note, const std::string& now);
  std::optional<Registration> registration_by_key_hash(const std::string& key_hash);
  std::vector<Registration> registrations_by_callsign(const std::string& callsign);
  std::size_t pending_count();

  // Replaces the activity's earlier save, records included, in one transaction.
  std::int64_t save_activity(const std::string& registration_id, const ActivitySave& save, const std::string& now);
  std::optional<StoredActivity> activity(const std::string& registration_id, const std::string& activity_id);

  void count_event(const EventKey& key);
  std::vector<EventTotal> event_totals(const std::string& since_day);

 private:
  std::unique_ptr<SqlDriver> driver_;
};

}  // namespace corvane::service
