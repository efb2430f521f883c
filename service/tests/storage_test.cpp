// The storage on SQLite and on PostgreSQL: the same statements, the same answers.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <thread>

#include "storage/storage.hpp"
#include "test_support.hpp"
#include "util.hpp"

namespace corvane::service {
namespace {

using namespace testing_support;

// Runs one set of storage calls against every backend listed at the instantiation, then checks
// what concerns only SQLite's files and connections. SetUp obtains a database address, opens a
// driver on it and migrates, so each test body starts with a ready schema. Many tests then obtain
// a registration through approved(), build a save with net(), store it under that registration's
// id and read it back. Times are passed in as text, which lets a test fix the order of events
// without waiting. Expected totals cover whole tables, so each test relies on starting from an
// empty database.
class StorageTest : public testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    if (GetParam() != Backend::sqlite) SKIP_WITHOUT_POSTGRES();
    url_ = database_for(GetParam(), dir_.path());
    // open() reads url_, so the address has to be set first.
    storage_ = open();
  }

  // Each call makes a separate Storage with its own driver on the same url_, so a test can hold
  // two over one database. Migration runs before the object is handed out.
  std::unique_ptr<Storage> open() {
    auto s = std::make_unique<Storage>(open_driver(url_, 4));
    s->migrate();
    return s;
  }

  // Goes through the real path: submit, approve, then look up by key hash. Storage is given only
  // the SHA-256 of the key, so tests must hash a key again to find its registration. The returned
  // value shows the state just after approval.
  Registration approved(const std::string& callsign, const std::string& key) {
    const auto submitted = storage_->submit_registration({callsign, "A1234", "江苏南京", "YSF-46004"}, utc_now_iso());
    storage_->approve(submitted.id, sha256_hex(key), utc_now_iso());
    return *storage_->registration_by_key_hash(sha256_hex(key));
  }

  // Builds a save whose tag appears in the name, the config and each record body, so a test can
  // tell which save a stored record came from. For example, net("act-1", 3, "second") is named
  // "Net second" and holds r1 to r3 with callsigns BG1AA to BG3AA. Record ids repeat between saves
  // of the same activity, which makes a later save collide with the earlier one. Tests set the
  // client time, install id and control callsign themselves where these matter.
  static ActivitySave net(const std::string& id, int records, const std::string& tag = "") {
    ActivitySave s;
    s.activity_id = id;
    s.activity_name = "Net " + tag;
    // The raw string is closed and reopened around the tag, which goes in unescaped; a tag with a
    // quote in it would no longer give valid JSON.
    s.activity_config = R"({"name":"Net )" + tag + R"("})";
    s.profile_stats = "{}";
    s.client = "{}";
    // Counting starts at 1, so the serial is one more than the index: records[2] has serial 3.
    for (int i = 1; i <= records; ++i) {
      s.records.push_back({"r" + std::to_string(i), i, "BG" + std::to_string(i) + "AA", "2024-03-24T20:00",
                           R"({"id":"r)" + std::to_string(i) + R"(","tag":")" + tag + R"("})"});
    }
    return s;
  }

  // Members are destroyed in reverse order, so storage_ is gone before the directory its SQLite
  // file may lie in.
  TempDir dir_;
  std::string url_;
  std::unique_ptr<Storage> storage_;
};

// SetUp has already migrated this database, so open() here runs the migrations a second time on a
// finished schema. The expected version has to rise with each migration added.
TEST_P(StorageTest, MigrationsRunOnceAndAgainIsHarmless) {
  EXPECT_EQ(storage_->schema_version(), 4);
  auto again = open();
  EXPECT_EQ(again->schema_version(), 4);
}

// A second request for a callsign may be someone else's: it is kept beside the first, which
// keeps its own details. The very same details again are the same request.
TEST_P(StorageTest, SecondSubmissionOfAPendingCallsignIsARequestOfItsOwn) {
  const auto first = storage_->submit_registration({"BG4ABC", "A1234", "南京", "YSF-46004"}, "2024-03-24T10:00:00.000Z");
  const auto second = storage_->submit_registration({"BG4ABC", "A5678", "苏州", "XLX355"}, "2024-03-24T11:00:00.000Z");
  // Same details as the first request, only two hours later: it must return the first id and leave
  // the submission time at 10:00, as checked below.
  const auto again = storage_->submit_registration({"BG4ABC", "A1234", "南京", "YSF-46004"}, "2024-03-24T12:00:00.000Z");
  EXPECT_EQ(first.status, "pending");
  EXPECT_NE(second.id, first.id);
  EXPECT_EQ(again.id, first.id);
  // With false only pending requests are listed, the oldest submission first; true, used further
  // down, also brings approved and refused ones.
  const auto pending = storage_->registrations(false);
  ASSERT_EQ(pending.size(), 2u);
  EXPECT_EQ(pending[0].id, first.id);
  EXPECT_EQ(pending[0].crac_certificate, "A1234");
  EXPECT_EQ(pending[0].qth, "南京");
  EXPECT_EQ(pending[0].submitted_at, "2024-03-24T10:00:00.000Z");
  EXPECT_EQ(pending[1].crac_certificate, "A5678");
  EXPECT_EQ(storage_->find_registrations("BG4ABC").size(), 2u);
}

TEST_P(StorageTest, ApprovedKeyFindsItsRegistrationAndAResubmissionSaysApproved) {
  const auto r = approved("BG4ABC", "key-of-bg4abc-0123456789abcdef0123");
  EXPECT_EQ(r.callsign, "BG4ABC");
  EXPECT_EQ(r.status, "approved");
  EXPECT_TRUE(r.has_key);
  EXPECT_FALSE(storage_->registration_by_key_hash(sha256_hex("another key")));
  // Callsign and certificate match the approved registration while the other two details differ.
  // That is enough to get the approved one back, and no new pending request appears.
  const auto again = storage_->submit_registration({"BG4ABC", "A1234", "x", "y"}, utc_now_iso());
  EXPECT_EQ(again.status, "approved");
  EXPECT_EQ(again.id, r.id);
  EXPECT_EQ(storage_->pending_count(), 0u);
}

TEST_P(StorageTest, ANewApprovalOfTheSameCallsignEndsTheOldKey) {
  const auto old = approved("BG4ABC", "old-key");
  // Unlike a resubmission with the same certificate, B9999 differs from the approved A1234, so
  // this becomes a new request with an id of its own.
  const auto submitted = storage_->submit_registration({"BG4ABC", "B9999", "南京", "YSF"}, utc_now_iso());
  const auto superseded = storage_->approve(submitted.id, sha256_hex("new-key"), utc_now_iso());
  // approve() returns the ids of the registrations it displaced, here just the earlier one, whose
  // key stops working in the same step.
  EXPECT_EQ(superseded, std::vector<std::string>{old.id});
  EXPECT_FALSE(storage_->registration_by_key_hash(sha256_hex("old-key")));
  EXPECT_TRUE(storage_->registration_by_key_hash(sha256_hex("new-key")));
}

TEST_P(StorageTest, RefusalEndsTheKey) {
  const auto r = approved("BG4ABC", "a-key");
  // Refusing also works on an approved registration and so serves as revocation. The row stays,
  // with its status and note, but without a key.
  storage_->refuse(r.id, "left the club", utc_now_iso());
  EXPECT_FALSE(storage_->registration_by_key_hash(sha256_hex("a-key")));
  const auto all = storage_->registrations(true);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].status, "refused");
  EXPECT_EQ(all[0].review_note, "left the club");
  EXPECT_FALSE(all[0].has_key);
  // An unknown id raises an error, so a mistyped one can't pass for a completed refusal.
  EXPECT_THROW(storage_->refuse("no-such-id", "", utc_now_iso()), StorageError);
}

// On a language collation (ICU en-US, like a cluster made with en_US.UTF-8) a range comparison
// with DEL as upper bound never matched, so approved keys could not be found to be revoked.
TEST_P(StorageTest, AnApprovedRegistrationIsFoundByIdPrefixAndByCallsignInAnyCollation) {
  const auto r = approved("BG4ABC", "the-key");
  // Tries a short prefix, a longer one and up to 36 characters; substr stops at the end of the id
  // if that is shorter.
  for (const std::size_t length : {4u, 8u, 36u}) {
    const auto found = storage_->find_registrations(r.id.substr(0, length), {"pending", "approved"});
    ASSERT_EQ(found.size(), 1u) << length;
    EXPECT_EQ(found[0].id, r.id);
  }
  EXPECT_TRUE(storage_->find_registrations("BG4ABC").empty());  // pending ones only by default
  ASSERT_EQ(storage_->find_registrations("bg4abc", {"pending", "approved"}).size(), 1u);
  // The whole revocation as one chain: find by prefix among approved registrations, then refuse by
  // full id. at(0) throws if nothing is found, so the refusal can't run on a wrong id.
  storage_->refuse(storage_->find_registrations(r.id.substr(0, 8), {"approved"}).at(0).id, "leaked", utc_now_iso());
  EXPECT_FALSE(storage_->registration_by_key_hash(sha256_hex("the-key")));
}

TEST_P(StorageTest, FindsByIdPrefixOrPendingCallsign) {
  const auto a = storage_->submit_registration({"BG4ABC", "A1234", "南京", "YSF"}, utc_now_iso());
  storage_->submit_registration({"BD7XYZ", "A1234", "深圳", "YSF"}, utc_now_iso());
  EXPECT_EQ(storage_->find_registrations(a.id.substr(0, 6)).at(0).id, a.id);
  // Neither lookup depends on letter case: the id prefix is sent in upper case here and the
  // callsign in lower case below.
  EXPECT_EQ(storage_->find_registrations(upper_ascii(a.id.substr(0, 8))).at(0).id, a.id);
  EXPECT_EQ(storage_->find_registrations("bg4abc").at(0).id, a.id);
  // A percent sign is the wildcard of SQL LIKE. Taken as a pattern it would match both
  // registrations; it must count as an ordinary character.
  EXPECT_TRUE(storage_->find_registrations("%").empty());
  EXPECT_TRUE(storage_->find_registrations("BA1ZZ").empty());
}

TEST_P(StorageTest, ALaterSaveReplacesTheEarlierOneWhole) {
  const auto r = approved("BG4ABC", "k");
  EXPECT_EQ(storage_->save_activity(r.id, net("act-1", 5, "first"), "2024-03-24T12:00:00.000Z").record_count, 5);
  // The second save is shorter on purpose. If it were merged into the first, r4 and r5 would
  // survive and the count would stay at 5.
  EXPECT_EQ(storage_->save_activity(r.id, net("act-1", 3, "second"), "2024-03-24T12:05:00.000Z").record_count, 3);
  const auto stored = storage_->activity(r.id, "act-1");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->record_count, 3);
  // Replacing the content keeps the history of the row: both saves are counted and the first save
  // time stays, while saved_at moves on.
  EXPECT_EQ(stored->save_count, 2);
  EXPECT_EQ(stored->activity_name, "Net second");
  EXPECT_EQ(stored->first_saved_at, "2024-03-24T12:00:00.000Z");
  EXPECT_EQ(stored->saved_at, "2024-03-24T12:05:00.000Z");
  ASSERT_EQ(stored->records.size(), 3u);
  for (const auto& rec : stored->records) EXPECT_NE(rec.body.find("second"), std::string::npos) << rec.body;
  EXPECT_EQ(stored->records[2].serial, 3);
}

TEST_P(StorageTest, ActivitiesAreKeptPerRegistration) {
  const auto a = approved("BG4ABC", "ka");
  const auto b = approved("BD7XYZ", "kb");
  // Both registrations use the same activity id, so only the registration id keeps the two saves
  // apart; mixing them would show in the counts 2 and 4.
  storage_->save_activity(a.id, net("default", 2, "a"), utc_now_iso());
  storage_->save_activity(b.id, net("default", 4, "b"), utc_now_iso());
  EXPECT_EQ(storage_->activity(a.id, "default")->records.size(), 2u);
  EXPECT_EQ(storage_->activity(b.id, "default")->records.size(), 4u);
  EXPECT_FALSE(storage_->activity(a.id, "other"));
}

TEST_P(StorageTest, TextsAreStoredAsGivenNeverAsSql) {
  const auto r = approved("BG4ABC", "k");
  ActivitySave s = net("x'); DROP TABLE activity_records; --", 1);
  // Besides quotes, the text holds $1 and ?, the placeholder forms of PostgreSQL and SQLite. It
  // would come back changed if placeholders were ever replaced inside values.
  s.records[0].callsign = "O'Brien \"$1\" ?";
  s.records[0].body = R"({"remarks":"'; DELETE FROM registrations; --"})";
  storage_->save_activity(r.id, s, utc_now_iso());
  const auto stored = storage_->activity(r.id, s.activity_id);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->records.at(0).callsign, "O'Brien \"$1\" ?");
  EXPECT_EQ(stored->records.at(0).body, s.records[0].body);
  EXPECT_EQ(storage_->registrations(true).size(), 1u);
}

// Six threads save the same activity five times each, giving the 30 saves expected below. Thread t
// always sends 20 + t records tagged t, so the record count alone reveals whose save was stored
// last.
TEST_P(StorageTest, ConcurrentSavesOfOneActivityLeaveOneWholeSave) {
  const auto r = approved("BG4ABC", "k");
  std::vector<std::thread> savers;
  std::atomic<int> failures{0};
  for (int t = 0; t < 6; ++t) {
    // t is captured by value because the loop changes it; everything else is by reference, which
    // holds only because all threads are joined before the test ends.
    savers.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        try {
          storage_->save_activity(r.id, net("shared", 20 + t, std::to_string(t)), utc_now_iso());
        } catch (const StorageError&) {
          // An exception leaving a thread function would end the whole program, so failures are
          // counted here and checked after the join.
          ++failures;
        }
      }
    });
  }
  for (auto& s : savers) s.join();
  EXPECT_EQ(failures, 0);
  const auto stored = storage_->activity(r.id, "shared");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->save_count, 30);
  // All records come from the same save: no mix of two savers' lists.
  ASSERT_EQ(static_cast<std::int64_t>(stored->records.size()), stored->record_count);
  // Works the saver out from the count: 23 stored records mean thread 3, so each body must contain
  // "tag":"3".
  const std::string tag = "\"tag\":\"" + std::to_string(stored->records.size() - 20) + "\"";
  for (const auto& rec : stored->records) EXPECT_NE(rec.body.find(tag), std::string::npos) << rec.body;
}

TEST_P(StorageTest, EventsAreCountedNotKept) {
  // Every field belongs to the key. The repeated event raises one total to 2, the one differing
  // only in language gets a total of its own, and the one from 20 March falls before the requested
  // start day.
  const EventKey start{"2024-03-24", "app-start", "V1.04.03", "local-web", "zh"};
  storage_->count_event(start);
  storage_->count_event(start);
  storage_->count_event({"2024-03-24", "app-start", "V1.04.03", "local-web", "en"});
  storage_->count_event({"2024-03-20", "app-active", "V1.04.03", "local-web", "zh"});
  const auto totals = storage_->event_totals("2024-03-21");
  ASSERT_EQ(totals.size(), 2u);
  EXPECT_EQ(totals[0].key.language, "en");
  EXPECT_EQ(totals[0].total, 1);
  EXPECT_EQ(totals[1].key.language, "zh");
  EXPECT_EQ(totals[1].total, 2);
}

TEST_P(StorageTest, AnOlderSaveNeverReplacesANewerOne) {
  const auto r = approved("BG4ABC", "k");
  auto newer = net("act", 5, "newer");
  newer.client_saved_at = "2024-03-24T12:00:05.000Z";
  auto older = net("act", 3, "older");
  older.client_saved_at = "2024-03-24T12:00:01.000Z";
  ASSERT_EQ(storage_->save_activity(r.id, newer, "2024-03-24T12:00:06.000Z").result, SaveResult::saved);
  // This save arrives last, yet its client time is four seconds before the stored one. Client
  // times decide, not arrival, and the reply describes the save that was kept: 5 records, stored
  // at 12:00:06.
  const auto late = storage_->save_activity(r.id, older, "2024-03-24T12:00:07.000Z");
  EXPECT_EQ(late.result, SaveResult::older_kept);
  EXPECT_EQ(late.record_count, 5);
  EXPECT_EQ(late.saved_at, "2024-03-24T12:00:06.000Z");
  auto stored = storage_->activity(r.id, "act");
  EXPECT_EQ(stored->activity_name, "Net newer");
  EXPECT_EQ(stored->records.size(), 5u);
  // A save without a time of its own, and a later one, replace as before.
  auto untimed = net("act", 2, "untimed");
  // Without a client time there is nothing to compare, so the save is accepted.
  EXPECT_EQ(storage_->save_activity(r.id, untimed, utc_now_iso()).result, SaveResult::saved);
  auto later = net("act", 1, "later");
  later.client_saved_at = "2024-03-24T12:00:09.000Z";
  EXPECT_EQ(storage_->save_activity(r.id, later, utc_now_iso()).result, SaveResult::saved);
  EXPECT_EQ(storage_->activity(r.id, "act")->activity_name, "Net later");
}

TEST_P(StorageTest, TheDefaultActivityIsKeptApartPerInstallAndOthersAreShared) {
  const auto r = approved("BG4ABC", "k");
  auto laptop = net("default", 2, "laptop");
  laptop.install_id = "11111111-1111-4111-8111-111111111111";
  auto desktop = net("default", 3, "desktop");
  desktop.install_id = "22222222-2222-4222-8222-222222222222";
  storage_->save_activity(r.id, laptop, utc_now_iso());
  storage_->save_activity(r.id, desktop, utc_now_iso());
  // When an install id is given, "default" is stored as "default@" plus that id, while sent_id
  // keeps the name the client used. Reading it back needs the stored form.
  EXPECT_EQ(storage_->activity(r.id, "default@" + laptop.install_id)->activity_name, "Net laptop");
  const auto d = storage_->activity(r.id, "default@" + desktop.install_id);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->records.size(), 3u);
  EXPECT_EQ(d->sent_id, "default");
  auto shared_a = net("5b0f3c3e-8f7e-4a55-9d7c-1f2e3d4c5b6a", 1, "a");
  shared_a.install_id = laptop.install_id;
  auto shared_b = net("5b0f3c3e-8f7e-4a55-9d7c-1f2e3d4c5b6a", 4, "b");
  shared_b.install_id = desktop.install_id;
  storage_->save_activity(r.id, shared_a, utc_now_iso());
  storage_->save_activity(r.id, shared_b, utc_now_iso());
  // Other ids ignore the install, so the desktop's 4 records replace the laptop's one. The total
  // of 3 below is two defaults plus this shared net.
  EXPECT_EQ(storage_->activity(r.id, "5b0f3c3e-8f7e-4a55-9d7c-1f2e3d4c5b6a")->records.size(), 4u);
  EXPECT_EQ(storage_->activity_count(r.id), 3u);
}

TEST_P(StorageTest, AKeyHoldsAtMostTheAllowedNumberOfNets) {
  const auto r = approved("BG4ABC", "k");
  EXPECT_EQ(storage_->save_activity(r.id, net("a", 1), utc_now_iso(), 2).result, SaveResult::saved);
  EXPECT_EQ(storage_->save_activity(r.id, net("b", 1), utc_now_iso(), 2).result, SaveResult::saved);
  // The last argument is the limit. With "a" and "b" held, a third id is turned down and nothing
  // of it is stored; the limit applies to new ids only.
  EXPECT_EQ(storage_->save_activity(r.id, net("c", 1), utc_now_iso(), 2).result, SaveResult::too_many);
  EXPECT_FALSE(storage_->activity(r.id, "c"));
  // A net it holds can still be saved again.
  EXPECT_EQ(storage_->save_activity(r.id, net("a", 4), utc_now_iso(), 2).result, SaveResult::saved);
  EXPECT_EQ(storage_->activity(r.id, "a")->records.size(), 4u);
}

TEST_P(StorageTest, NetsAreListedNewestFirstInPages) {
  const auto r = approved("BG4ABC", "k");
  const auto other = approved("BD7XYZ", "k2");
  for (int i = 1; i <= 5; ++i) {
    auto s = net("n" + std::to_string(i), i, std::to_string(i));
    s.control_callsign = "BG4CTL";
    storage_->save_activity(r.id, s, "2024-03-24T12:00:0" + std::to_string(i) + ".000Z");
  }
  // Saved later than all the others, this net would head the first page if the listing let another
  // registration's nets in.
  storage_->save_activity(other.id, net("theirs", 1), "2024-03-24T13:00:00.000Z");
  const auto first = storage_->activities(r.id, 2, 0);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].activity_id, "n5");
  EXPECT_EQ(first[0].record_count, 5);
  EXPECT_EQ(first[0].control_callsign, "BG4CTL");
  EXPECT_EQ(first[0].activity_name, "Net 5");
  EXPECT_EQ(first[1].activity_id, "n4");
  // The arguments are page size and offset: skipping 4 of 5 nets leaves only the oldest, so a last
  // page may be short.
  const auto last = storage_->activities(r.id, 2, 4);
  ASSERT_EQ(last.size(), 1u);
  EXPECT_EQ(last[0].activity_id, "n1");
  // An empty callsign selects everyone's nets, 5 + 1; a given one is matched whatever its letter
  // case.
  EXPECT_EQ(storage_->all_activities("").size(), 6u);
  EXPECT_EQ(storage_->all_activities("bd7xyz").size(), 1u);
}

// A fast service saves several nets in one millisecond: they still list in the order they were saved,
// a net saved again moving to the top.
TEST_P(StorageTest, NetsSavedInTheSameMillisecondListInTheOrderSaved) {
  const auto r = approved("BG4ABC", "k");
  const std::string now = "2024-03-24T12:00:00.000Z";
  for (const char* id : {"alpha", "zulu", "bravo", "mike"}) storage_->save_activity(r.id, net(id, 1), now);
  // All save times are equal and can't settle the order. After four saves the list would be mike,
  // bravo, zulu, alpha; saving zulu again lifts it to the front.
  storage_->save_activity(r.id, net("zulu", 2), now);
  std::vector<std::string> listed;
  for (const auto& a : storage_->activities(r.id, 10, 0)) listed.push_back(a.activity_id);
  EXPECT_EQ(listed, (std::vector<std::string>{"zulu", "mike", "bravo", "alpha"}));
  listed.clear();
  for (const auto& a : storage_->all_activities("BG4ABC")) listed.push_back(a.activity_id);
  EXPECT_EQ(listed, (std::vector<std::string>{"zulu", "mike", "bravo", "alpha"}));
}

TEST_P(StorageTest, RetentionRemovesOldSavesEventsAndRegistrationsWithTheirSaves) {
  const auto r = approved("BG4ABC", "k");
  storage_->save_activity(r.id, net("old", 3), "2023-01-01T00:00:00.000Z");
  storage_->save_activity(r.id, net("new", 2), "2024-06-01T00:00:00.000Z");
  // The purge returns how many nets it removed, not how many records: "old" has three records and
  // counts once.
  EXPECT_EQ(storage_->purge_saves_before("2024-01-01"), 1u);
  EXPECT_FALSE(storage_->activity(r.id, "old"));
  EXPECT_TRUE(storage_->activity(r.id, "new"));
  storage_->count_event({"2023-12-31", "app-start", "V1.04.03", "local-web", "zh"});
  storage_->count_event({"2024-01-01", "app-start", "V1.04.03", "local-web", "zh"});
  // The bound itself is kept: the event of 31 December goes, the one of 1 January stays.
  EXPECT_EQ(storage_->purge_events_before("2024-01-01"), 1u);
  EXPECT_EQ(storage_->event_totals("2000-01-01").size(), 1u);
  EXPECT_TRUE(storage_->delete_registration(r.id));
  EXPECT_FALSE(storage_->activity(r.id, "new"));
  EXPECT_TRUE(storage_->registrations(true).empty());
  // The first call took the registration and its remaining save along; with nothing left to
  // delete, the second reports false instead of throwing.
  EXPECT_FALSE(storage_->delete_registration(r.id));
}

TEST_P(StorageTest, AFloodOfOldPendingRequestsIsRefusedAtOnce) {
  storage_->submit_registration({"BG4AAA", "A1234", "南京", "YSF"}, "2024-01-01T00:00:00.000Z");
  storage_->submit_registration({"BG4AAB", "A1234", "南京", "YSF"}, "2024-01-02T00:00:00.000Z");
  storage_->submit_registration({"BG4AAC", "A1234", "南京", "YSF"}, "2024-03-01T00:00:00.000Z");
  // Submission time decides: the January requests are refused and counted, the one from March
  // stays pending.
  EXPECT_EQ(storage_->refuse_pending_before("2024-02-01T00:00:00.000Z", "flood", utc_now_iso()), 2u);
  const auto pending = storage_->registrations(false);
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].callsign, "BG4AAC");
}

// Each TEST_P runs once for every value here, so a new backend is covered by adding it to this
// list.
INSTANTIATE_TEST_SUITE_P(Backends, StorageTest,
                         testing::Values(Backend::sqlite, Backend::postgresql, Backend::postgresql_language),
                         backend_name);

TEST(SqliteStorageTest, FilesAreTheServicesAloneAndWritesAreFullySynchronous) {
  TempDir dir;
  const auto path = dir.path() / "service.db";
  Storage storage(open_sqlite(path.string()));
  storage.migrate();
  // Writes something and keeps storage open during the checks, because SQLite normally removes the
  // -wal and -shm files when the last connection closes.
  storage.count_event({"2024-03-24", "app-start", "V", "desktop", "zh"});
  for (const char* suffix : {"", "-wal", "-shm"}) {
    struct stat st {};
    ASSERT_EQ(::stat((path.string() + suffix).c_str(), &st), 0) << suffix;
    // The mask drops the file type bits and leaves the permissions. The side files carry database
    // content too, so they must be as closed as the main file.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << suffix;
  }
  // The level belongs to the connection, so it is read through the driver's own.
  auto driver = open_sqlite(path.string());
  std::string level;
  driver->transact(TxKind::read, [&](SqlConnection& db) { level = db.run("PRAGMA synchronous").rows.at(0).at(0).value_or(""); });
  EXPECT_EQ(level, "2");  // FULL
}

TEST(SqliteStorageTest, UsesWriteAheadLogging) {
  TempDir dir;
  const auto path = dir.path() / "wal.db";
  Storage storage(open_sqlite(path.string()));
  storage.migrate();
  // Checked while storage is still open and after migrate() has written; the -wal file normally
  // disappears with the last connection.
  EXPECT_TRUE(std::filesystem::exists(path.string() + "-wal"));
}

TEST(SqliteStorageTest, UnopenableFileIsAClearError) {
  try {
    // SQLite can create a missing file but not its missing folders, so opening must fail here, and
    // the message has to name the path.
    open_sqlite("/nonexistent-folder/x/service.db");
    FAIL() << "opened";
  } catch (const StorageError& e) {
    EXPECT_NE(std::string(e.what()).find("/nonexistent-folder/x/service.db"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace corvane::service
