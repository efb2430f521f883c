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
  std::string qth;   // read from the body for the live list; not a column
};

struct ActivitySave {
  std::string activity_id;
  std::string install_id;       // client.installId, when the console sent a usable one
  std::string client_saved_at;  // client.savedAt, when it is a UTC ISO time
  std::string control_callsign;
  std::string activity_name;
  std::string activity_config;  // JSON texts
  std::string profile_stats;
  std::string client;
  std::vector<StoredRecord> records;
};

struct StoredActivity {
  std::string activity_id;  // the stored id: "default" of an install is kept as "default@<installId>"
  std::string sent_id;      // the activityId the console sent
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

// One saved net in a listing.
struct ActivitySummary {
  std::string registration_id;
  std::string callsign;  // of the registration that saved it
  std::string activity_id;
  std::string sent_id;
  std::string activity_name;
  std::string control_callsign;
  std::int64_t record_count = 0;
  std::string first_saved_at;
  std::string saved_at;
};

enum class SaveResult { saved, older_kept, too_many };

// The public list of a shared net as it is served: the reply body and its entity tag.
struct LiveSnapshot {
  std::string body;
  std::string etag;
};

enum class ShareResult { shared, no_net, too_many };

struct ShareOutcome {
  ShareResult result = ShareResult::shared;
  std::string token;  // the new token, or the one the net is already shared under
};

struct SaveOutcome {
  SaveResult result = SaveResult::saved;
  std::int64_t record_count = 0;  // the stored count: of this save, or of the newer one kept
  std::string saved_at;
};

// The stored id of a save: the shared "default" activity is kept apart per install.
std::string stored_activity_id(const ActivitySave& save);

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
  // By id prefix (at least 4 characters, compared byte for byte in any collation), else by
  // callsign among registrations in one of the given states.
  std::vector<Registration> find_registrations(const std::string& reference,
                                               const std::vector<std::string>& callsign_states = {"pending"});
  // Pending registrations submitted before the time are refused; gives how many.
  std::size_t refuse_pending_before(const std::string& before, const std::string& note, const std::string& now);
  // The registration, its saves and records; false when there is none.
  bool delete_registration(const std::string& id);
  // Sets the registration approved with this key hash; an earlier approved registration of the
  // same callsign is superseded and its key stops working. Returns the superseded ids.
  std::vector<std::string> approve(const std::string& id, const std::string& key_hash, const std::string& now);
  void refuse(const std::string& id, const std::string& note, const std::string& now);
  std::optional<Registration> registration_by_key_hash(const std::string& key_hash);
  std::vector<Registration> registrations_by_callsign(const std::string& callsign);
  std::size_t pending_count();

  // Replaces the activity's earlier save, records included, in one transaction; a save older (by
  // client.savedAt) than the stored one leaves it, and a new net beyond max_activities is refused.
  // A shared net's public list is replaced by `live` in the same transaction.
  SaveOutcome save_activity(const std::string& registration_id, const ActivitySave& save, const std::string& now,
                            std::size_t max_activities = 10000, const LiveSnapshot* live = nullptr);
  // Newest first.
  std::vector<ActivitySummary> activities(const std::string& registration_id, std::size_t limit, std::size_t offset);
  std::size_t activity_count(const std::string& registration_id);
  // Every registration's saves, newest first; only those of the callsign when it is not empty.
  std::vector<ActivitySummary> all_activities(const std::string& callsign);
  std::size_t purge_saves_before(const std::string& before);
  std::size_t purge_events_before(const std::string& day);
  // A consistent copy of the database into a new file (SQLite only).
  void backup(const std::string& path);
  std::optional<StoredActivity> activity(const std::string& registration_id, const std::string& activity_id);

  // Shares a saved net under the token; a net already shared keeps its token. At most
  // max_shares nets of one registration are shared at once.
  ShareOutcome share_live(const std::string& registration_id, const std::string& activity_id, const std::string& token,
                          const LiveSnapshot& snapshot, const std::string& now, std::size_t max_shares);
  // Ends the registration's share under this token; false when it holds none.
  bool stop_live(const std::string& registration_id, const std::string& token);
  std::optional<LiveSnapshot> live_snapshot(const std::string& token);
  std::size_t live_share_count(const std::string& registration_id);

  void count_event(const EventKey& key);
  std::vector<EventTotal> event_totals(const std::string& since_day);

 private:
  std::unique_ptr<SqlDriver> driver_;
};

}  // namespace corvane::service
