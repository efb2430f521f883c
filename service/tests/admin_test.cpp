// The administrator's commands: the review queue, approval with its key file, refusal.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "admin/commands.hpp"
#include "test_support.hpp"
#include "util.hpp"

namespace corvane::service {
namespace {

using namespace testing_support;

// Runs the commands in-process against a fresh SQLite database in a temporary directory. Tests can
// therefore prepare and inspect state through storage_ directly, while reading what a command
// printed from out_ and err_.
class AdminCommandTest : public testing::Test {
 protected:
  void SetUp() override {
    storage_ = std::make_unique<Storage>(open_sqlite((dir_.path() / "service.db").string()));
    storage_->migrate();
  }

  // Both streams are emptied first, so after a call they hold the output of that command alone. A
  // test that needs earlier output must copy it before the next run. The return value is the
  // command's exit code.
  int run(std::vector<std::string> args) {
    out_.str("");
    err_.str("");
    return run_admin_command(args, *storage_, out_, err_);
  }

  // Adds a registration stamped with the current time and returns its full id. Tests often pass
  // only the first eight characters of it, the short form that the list prints.
  std::string submit(const std::string& callsign) {
    return storage_->submit_registration({callsign, "A1234", "江苏南京", "YSF-46004"}, utc_now_iso()).id;
  }

  std::filesystem::path file(const std::string& name) const { return dir_.path() / name; }

  // Members are destroyed in reverse order, so storage_ goes before dir_. Keep dir_ declared
  // first, or the directory object would end while the database in it is still open.
  TempDir dir_;
  std::unique_ptr<Storage> storage_;
  std::ostringstream out_;
  std::ostringstream err_;
};

// The id is looked for by its first eight characters and the four submitted fields as one
// tab-separated run, which fixes their order as well as their presence.
TEST_F(AdminCommandTest, ListShowsThePendingQueue) {
  const auto id = submit("BG4ABC");
  ASSERT_EQ(run({"registrations", "list"}), 0) << err_.str();
  EXPECT_NE(out_.str().find(id.substr(0, 8)), std::string::npos);
  EXPECT_NE(out_.str().find("BG4ABC\tA1234\t江苏南京\tYSF-46004"), std::string::npos) << out_.str();
}

// Follows one key from the file the operator receives to the database: the hash of the key in the
// file must find the registration, while the key itself must not be found in storage.
TEST_F(AdminCommandTest, ApproveWritesAKeyFileThatOpensSaves) {
  submit("BG4ABC");
  const auto key_file = file("key.json");
  ASSERT_EQ(run({"registrations", "approve", "BG4ABC", "--out", key_file.string()}), 0) << err_.str();
  const auto key = nlohmann::json::parse(read_file(key_file));
  EXPECT_EQ(key["app"], "Corvane");
  EXPECT_EQ(key["type"], "shared-profile-access-key");
  EXPECT_EQ(key["callsign"], "BG4ABC");
  ASSERT_GE(key["key"].get<std::string>().size(), 32u);
  EXPECT_TRUE(storage_->registration_by_key_hash(sha256_hex(key["key"].get<std::string>())));
  // Only the key's hash is stored.
  for (const char* name : {"service.db", "service.db-wal"}) {
    // Both files are searched because in SQLite's write-ahead mode a recent change may still sit
    // in the -wal file and not yet in the main one.
    EXPECT_EQ(read_file(dir_.path() / name).find(key["key"].get<std::string>()), std::string::npos) << name;
  }
  const std::string hash = sha256_hex(key["key"].get<std::string>());
  // The counterpart of the search above. Finding the hash as plain bytes shows that stored text is
  // visible to such a search, so the key's absence means something.
  EXPECT_TRUE(read_file(dir_.path() / "service.db").find(hash) != std::string::npos ||
              read_file(dir_.path() / "service.db-wal").find(hash) != std::string::npos);
  struct stat st {};
  ASSERT_EQ(stat(key_file.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600);
  ASSERT_EQ(run({"registrations", "list"}), 0);
  EXPECT_NE(out_.str().find("no registrations waiting"), std::string::npos);
}

// The existing file must keep its content, and the registration must still be in the queue. An
// approval recorded without a written key file would leave a key that nobody has.
TEST_F(AdminCommandTest, ApproveNeverOverwritesAFileAndThenApprovesNothing) {
  submit("BG4ABC");
  write_file(file("key.json"), "precious");
  EXPECT_EQ(run({"registrations", "approve", "BG4ABC", "--out", file("key.json").string()}), 1);
  EXPECT_EQ(read_file(file("key.json")), "precious");
  EXPECT_EQ(storage_->registrations(false).size(), 1u);
}

// A second approval without --reissue fails with exit code 1, names the option and leaves no
// k2.json behind. With the option a new key is written, and from then on only the new key's hash
// finds the registration.
TEST_F(AdminCommandTest, ReissueIsNeededForAnApprovedRegistrationAndEndsTheOldKey) {
  const auto id = submit("BG4ABC");
  ASSERT_EQ(run({"registrations", "approve", id.substr(0, 8), "--out", file("k1.json").string()}), 0) << err_.str();
  EXPECT_EQ(run({"registrations", "approve", id.substr(0, 8), "--out", file("k2.json").string()}), 1);
  EXPECT_NE(err_.str().find("--reissue"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(file("k2.json")));
  ASSERT_EQ(run({"registrations", "approve", id.substr(0, 8), "--reissue", "--out", file("k2.json").string()}), 0);
  const auto old_key = nlohmann::json::parse(read_file(file("k1.json")))["key"].get<std::string>();
  const auto new_key = nlohmann::json::parse(read_file(file("k2.json")))["key"].get<std::string>();
  EXPECT_FALSE(storage_->registration_by_key_hash(sha256_hex(old_key)));
  EXPECT_TRUE(storage_->registration_by_key_hash(sha256_hex(new_key)));
}

// Refusing also works after approval: the key from the file stops finding its registration. The
// plain list shows the waiting queue, so --all is needed to see the refused entry and its note.
TEST_F(AdminCommandTest, RefuseRecordsTheNoteAndRevokesAnApproval) {
  const auto id = submit("BG4ABC");
  ASSERT_EQ(run({"registrations", "approve", "BG4ABC", "--out", file("k.json").string()}), 0);
  ASSERT_EQ(run({"registrations", "refuse", id.substr(0, 8), "--note", "not a club member"}), 0) << err_.str();
  EXPECT_NE(out_.str().find("revoked"), std::string::npos);
  const auto key = nlohmann::json::parse(read_file(file("k.json")))["key"].get<std::string>();
  EXPECT_FALSE(storage_->registration_by_key_hash(sha256_hex(key)));
  ASSERT_EQ(run({"registrations", "list", "--all"}), 0);
  EXPECT_NE(out_.str().find("refused"), std::string::npos);
  EXPECT_NE(out_.str().find("not a club member"), std::string::npos);
}

TEST_F(AdminCommandTest, UnknownOrAmbiguousReferencesChangeNothing) {
  submit("BG4ABC");
  submit("BD7XYZ");
  EXPECT_EQ(run({"registrations", "approve", "BA1ZZ"}), 1);
  EXPECT_NE(err_.str().find("no registration matches"), std::string::npos);
  // Shorter than four characters is no id prefix, and no pending registration has that callsign.
  EXPECT_EQ(run({"registrations", "refuse", "abc"}), 1);
  // Both submissions are still in the queue, so neither failed command touched one of them.
  EXPECT_EQ(storage_->registrations(false).size(), 2u);
}

TEST_F(AdminCommandTest, BadUsageIsExitCodeTwo) {
  // Exit code 2 means the command line itself is wrong, while 1 is for a well-formed command that
  // could not be carried out. The first element spells out its type so that the bare braces after
  // it are taken as vectors of strings too.
  for (std::vector<std::string> args : {std::vector<std::string>{}, {"registrations"}, {"registrations", "approve"},
                                        {"registrations", "list", "--bogus"}, {"events", "--days", "x"}, {"frobnicate"}}) {
    EXPECT_EQ(run(args), 2) << testing::PrintToString(args);
    EXPECT_FALSE(err_.str().empty());
  }
}

// One event counted today must show up when a single day is asked for. The leading tab in the
// expected text stands after a column before the event name, and the final 1 is the total.
TEST_F(AdminCommandTest, EventsListsTheTotals) {
  storage_->count_event({utc_day(std::chrono::system_clock::now()), "app-start", "V1.04.03", "local-web", "zh"});
  ASSERT_EQ(run({"events", "--days", "1"}), 0);
  EXPECT_NE(out_.str().find("\tapp-start\tV1.04.03\tlocal-web\tzh\t1"), std::string::npos) << out_.str();
}

// Two registrations share one callsign here, so the commands name them by id prefix. Approving the
// second would take the key from the first, and that needs --replace.
TEST_F(AdminCommandTest, ApproveRefusesToTakeTheKeyFromItsHolderUnlessReplaceIsGiven) {
  const auto holder = submit("BG4ABC");
  ASSERT_EQ(run({"registrations", "approve", holder.substr(0, 8), "--out", file("k1.json").string()}), 0) << err_.str();
  const auto other = storage_->submit_registration({"BG4ABC", "Z9999", "别处", "XLX"}, utc_now_iso()).id;
  ASSERT_EQ(run({"registrations", "list"}), 0);
  EXPECT_NE(out_.str().find("BG4ABC already holds a key: " + holder.substr(0, 8)), std::string::npos) << out_.str();
  EXPECT_EQ(run({"registrations", "approve", other.substr(0, 8), "--out", file("k2.json").string()}), 1);
  EXPECT_NE(err_.str().find("--replace"), std::string::npos) << err_.str();
  EXPECT_FALSE(std::filesystem::exists(file("k2.json")));
  const auto key1 = nlohmann::json::parse(read_file(file("k1.json")))["key"].get<std::string>();
  // The attempt that failed must leave the holder's key working. It ends only after the run with
  // --replace below.
  EXPECT_TRUE(storage_->registration_by_key_hash(sha256_hex(key1)));
  ASSERT_EQ(run({"registrations", "approve", other.substr(0, 8), "--replace", "--out", file("k2.json").string()}), 0);
  EXPECT_FALSE(storage_->registration_by_key_hash(sha256_hex(key1)));
  ASSERT_EQ(run({"registrations", "list", "--all"}), 0);
  EXPECT_NE(out_.str().find("approved (holds key)"), std::string::npos) << out_.str();
}

// The callsign is given in lower case and the registration is already approved, so this covers
// both matching without regard to case and finding an entry that no longer waits in the queue.
TEST_F(AdminCommandTest, RefuseByCallsignRevokesTheApprovedKey) {
  submit("BG4ABC");
  ASSERT_EQ(run({"registrations", "approve", "BG4ABC", "--out", file("k.json").string()}), 0);
  ASSERT_EQ(run({"registrations", "refuse", "bg4abc", "--note", "key leaked"}), 0) << err_.str();
  EXPECT_NE(out_.str().find("revoked"), std::string::npos);
  const auto key = nlohmann::json::parse(read_file(file("k.json")))["key"].get<std::string>();
  EXPECT_FALSE(storage_->registration_by_key_hash(sha256_hex(key)));
}

// The two entries from 2020 are far older than three days and are refused together, while the one
// submitted just now stays. A day count that is no number is a usage error, exit code 2.
TEST_F(AdminCommandTest, RefusePendingOlderThanClearsAFlood) {
  storage_->submit_registration({"BG4AAA", "A1234", "南京", "YSF"}, "2020-01-01T00:00:00.000Z");
  storage_->submit_registration({"BG4AAB", "A1234", "南京", "YSF"}, "2020-01-01T00:00:00.000Z");
  submit("BG4NEW");
  ASSERT_EQ(run({"registrations", "refuse", "--pending-older-than", "3", "--note", "flood"}), 0) << err_.str();
  EXPECT_NE(out_.str().find("refused 2 pending registrations"), std::string::npos) << out_.str();
  ASSERT_EQ(storage_->registrations(false).size(), 1u);
  EXPECT_EQ(run({"registrations", "refuse", "--pending-older-than", "x"}), 2);
}

// The device text holds an escape sequence that clears a terminal and a carriage return, the last
// field a right-to-left override. The raw characters must be gone and their written forms present.
// Only the control byte itself is replaced, so "[2J" remains as harmless text, and the Chinese
// characters pass unchanged.
TEST_F(AdminCommandTest, TextsFromRegistrationsArePrintedWithControlsEscaped) {
  storage_->submit_registration({"BG4ABC", "A1234", "南京\x1b[2J\r", "YSF\u202Egnp.exe"}, utc_now_iso());
  ASSERT_EQ(run({"registrations", "list"}), 0);
  const std::string shown = out_.str();
  EXPECT_EQ(shown.find('\x1b'), std::string::npos) << shown;
  EXPECT_EQ(shown.find('\r'), std::string::npos) << shown;
  EXPECT_EQ(shown.find("\u202E"), std::string::npos) << shown;
  EXPECT_NE(shown.find("南京\\x1B[2J\\x0D"), std::string::npos) << shown;
  EXPECT_NE(shown.find("YSF\\u{202E}gnp.exe"), std::string::npos) << shown;
}

// Adds an approved registration with one saved net of two records to the fixture above. The
// records are stored in the order r2, r1, so an export in log order can be told from one in saved
// order.
class AdminNetsTest : public AdminCommandTest {
 protected:
  void SetUp() override {
    // googletest calls only this override, so the base version must be called by hand, and first,
    // since it creates storage_.
    AdminCommandTest::SetUp();
    const auto id = submit("BG4ABC");
    // Approves directly in storage with the hash of a short text. These tests need an approved
    // owner, not a key file.
    storage_->approve(id, sha256_hex("k"), utc_now_iso());
    registration_ = id;
    ActivitySave s;
    s.activity_id = "5b0f3c3e-8f7e-4a55-9d7c-1f2e3d4c5b6a";
    s.activity_name = "周日晚间台网";
    s.activity_config = R"({"name":"周日晚间台网","controlCallsign":"bg4ctl","controlQth":"南京","controlDevice":"IC-9700","controlAntenna":"X-50","controlPower":"50W"})";
    s.control_callsign = "bg4ctl";
    s.profile_stats = "{}";
    s.client = R"({"savedAt":"2024-03-24T12:00:00.000Z"})";
    s.records.push_back({"r2", 2, "BD7XYZ", "2024-03-24T20:07",
                         R"({"id":"r2","serial":2,"callsign":"bd7xyz","time":"2024-03-24T20:07","qth":"深圳","mode":"","signal":"","remarks":"第二"})"});
    // The stored callsign is the normalized BG5AAA, but the record's JSON keeps the full-width
    // letters as typed. The JSON export must return the typed form, the ADIF export the normalized
    // one.
    s.records.push_back({"r1", 1, "BG5AAA", "2024-03-24T20:05:30",
                         R"({"id":"r1","serial":1,"callsign":"ｂｇ５ａａａ","time":"2024-03-24T20:05:30","qth":"杭州<西湖>","device":"FT-70D","power":"5W","mode":"C4FM","signal":"57"})"});
    storage_->save_activity(id, s, "2024-03-24T12:00:01.000Z");
  }
  std::string registration_;
};

TEST_F(AdminNetsTest, ListShowsEverySavedNetAndExportGivesItBackAsJson) {
  ASSERT_EQ(run({"nets", "list"}), 0) << err_.str();
  // The expected row runs from the activity id through callsign, short registration id, net name
  // and control callsign to the record count, 2.
  EXPECT_NE(out_.str().find("5b0f3c3e-8f7e-4a55-9d7c-1f2e3d4c5b6a\tBG4ABC\t" + registration_.substr(0, 8) +
                            "\t周日晚间台网\tbg4ctl\t2\t"),
            std::string::npos)
      << out_.str();
  ASSERT_EQ(run({"nets", "list", "--callsign", "BD7ZZZ"}), 0);
  EXPECT_EQ(out_.str(), "no saved nets\n");
  ASSERT_EQ(run({"nets", "export", "5b0f3c3e-8f7e-4a55-9d7c-1f2e3d4c5b6a", "--format", "json"}), 0) << err_.str();
  const auto save = nlohmann::ordered_json::parse(out_.str());
  EXPECT_EQ(save["activityId"], "5b0f3c3e-8f7e-4a55-9d7c-1f2e3d4c5b6a");
  EXPECT_EQ(save["activityConfig"]["controlQth"], "南京");
  ASSERT_EQ(save["records"].size(), 2u);
  // Index 1 is r1, the record stored second: the JSON export keeps the saved order and does not
  // sort by serial.
  EXPECT_EQ(save["records"][1]["callsign"], "ｂｇ５ａａａ");
  EXPECT_EQ(save["client"]["savedAt"], "2024-03-24T12:00:00.000Z");
  // An unknown net is a failed command, exit code 1. An unknown format is a usage error, exit code
  // 2, even though net x does not exist either.
  EXPECT_EQ(run({"nets", "export", "nope"}), 1);
  EXPECT_EQ(run({"nets", "export", "x", "--format", "xml"}), 2);
}

// The same fields as the console's own ADIF export: log order, half-width upper-case calls,
// the default report and mode, "<" and ">" blanked, lengths in code points.
TEST_F(AdminNetsTest, ExportAsAdifWritesWhatTheConsoleWrites) {
  // The record times carry no zone, and the lines expected below keep their digits. Fixing the
  // zone to UTC makes the result independent of the machine, and tzset makes the C library take up
  // the change.
  setenv("TZ", "UTC", 1);
  tzset();
  ASSERT_EQ(run({"nets", "export", "5b0f3c3e-8f7e-4a55-9d7c-1f2e3d4c5b6a", "--format", "adif", "--out",
                 file("net.adi").string()}),
            0)
      << err_.str();
  const std::string adi = read_file(file("net.adi"));
  std::istringstream lines(adi);
  std::string line;
  std::vector<std::string> all;
  while (std::getline(lines, line)) all.push_back(line);
  // Six header lines, ending with <EOH>, then one line for each of the two records.
  ASSERT_EQ(all.size(), 8u) << adi;
  EXPECT_EQ(all[0].rfind("Corvane V1.04.03 ADIF export, created ", 0), 0u) << all[0];
  EXPECT_EQ(all[1], "<ADIF_VER:5>3.1.6");
  EXPECT_EQ(all[2], "<PROGRAMID:7>Corvane");
  EXPECT_EQ(all[3], "<PROGRAMVERSION:8>V1.04.03");
  EXPECT_EQ(all[5], "<EOH>");
  // Serial 1 comes first although it was stored second. 20:05:30 becomes 200530. In the QTH, "<"
  // turns into a blank and the blank from ">" at the end is dropped, which leaves five code
  // points.
  EXPECT_EQ(all[6],
            "<CALL:6>BG5AAA <STATION_CALLSIGN:6>BG4CTL <QSO_DATE:8>20240324 <TIME_ON:6>200530 <MODE:4>C4FM "
            "<RST_SENT:2>57 <RST_RCVD:2>57 <COMMENT:11>via Corvane <QTH:5>杭州 西湖 <MY_QTH:2>南京 "
            "<APP_CORVANE_LOGID:1>1 <APP_CORVANE_ACTIVITY:6>周日晚间台网 <APP_CORVANE_DEVICE:6>FT-70D "
            "<APP_CORVANE_MY_DEVICE:7>IC-9700 <APP_CORVANE_MY_ANTENNA:4>X-50 <APP_CORVANE_POWER:2>5W "
            "<APP_CORVANE_MY_POWER:3>50W <EOR>");
  // Empty mode and signal fall back to FM and 59, and 20:07 gains zero seconds. This record has no
  // device or power, so those fields are left out, and its remark goes to the UTF8 comment field.
  EXPECT_EQ(all[7],
            "<CALL:6>BD7XYZ <STATION_CALLSIGN:6>BG4CTL <QSO_DATE:8>20240324 <TIME_ON:6>200700 <MODE:2>FM "
            "<RST_SENT:2>59 <RST_RCVD:2>59 <COMMENT:11>via Corvane <QTH:2>深圳 <MY_QTH:2>南京 "
            "<APP_CORVANE_LOGID:1>2 <APP_CORVANE_ACTIVITY:6>周日晚间台网 <APP_CORVANE_MY_DEVICE:7>IC-9700 "
            "<APP_CORVANE_MY_ANTENNA:4>X-50 <APP_CORVANE_MY_POWER:3>50W <APP_CORVANE_COMMENT_UTF8:2>第二 <EOR>");
}

// The date is an exclusive limit: the net was saved on 2024-03-24, so purging before that day
// deletes nothing and purging before the 25th deletes it. The space after "net" in the expected
// text tells the singular from the plural.
TEST_F(AdminNetsTest, RetentionCommandsDeleteWhatTheyNameAndNothingElse) {
  EXPECT_EQ(run({"purge", "--saves-before", "2024-03-24"}), 0);
  EXPECT_NE(out_.str().find("deleted 0 saved nets"), std::string::npos) << out_.str();
  EXPECT_EQ(run({"purge", "--saves-before", "2024-03-25"}), 0);
  EXPECT_NE(out_.str().find("deleted 1 saved net "), std::string::npos) << out_.str();
  EXPECT_EQ(run({"purge", "--saves-before", "yesterday"}), 2);
  storage_->count_event({"2020-01-01", "app-start", "V1.04.03", "local-web", "zh"});
  EXPECT_EQ(run({"events", "--purge-before", "2021-01-01"}), 0);
  EXPECT_NE(out_.str().find("deleted 1 daily event total "), std::string::npos) << out_.str();
  EXPECT_EQ(run({"registrations", "delete", registration_.substr(0, 8)}), 0) << err_.str();
  EXPECT_TRUE(storage_->registrations(true).empty());
}

TEST_F(AdminNetsTest, BackupIsAWholeCopyReadableByItsOwnerAlone) {
  ASSERT_EQ(run({"backup", file("copy.db").string()}), 0) << err_.str();
  struct stat st {};
  ASSERT_EQ(::stat(file("copy.db").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The copy is opened as a database of its own, without calling migrate, so it must already hold
  // the schema as well as the saved net.
  Storage copy(open_sqlite(file("copy.db").string()));
  EXPECT_EQ(copy.all_activities("").size(), 1u);
  // Never over an existing file.
  EXPECT_EQ(run({"backup", file("copy.db").string()}), 1);
}

}  // namespace
}  // namespace corvane::service
