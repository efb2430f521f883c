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

// Runs administrator commands in-process against a new SQLite database in a temporary directory. A
// test submits registrations straight to storage, passes arguments to run, and then checks the
// exit code, the two captured streams, the key file and the storage itself. Commands in one test
// share storage_, so a later command sees what an earlier one changed.
class AdminCommandTest : public testing::Test {
 protected:
  void SetUp() override {
    storage_ = std::make_unique<Storage>(open_sqlite((dir_.path() / "service.db").string()));
    // The database file is new, so its tables must exist before submit or a command touches
    // storage.
    storage_->migrate();
  }

  // Both streams are emptied first, so what a test finds in out_ or err_ comes from the latest
  // command alone.
  int run(std::vector<std::string> args) {
    out_.str("");
    err_.str("");
    return run_admin_command(args, *storage_, out_, err_);
  }

  // Returns the full id; tests shorten it to eight characters to refer to the registration. The
  // other fields are fixed so that the list line can be predicted.
  std::string submit(const std::string& callsign) {
    return storage_->submit_registration({callsign, "A1234", "江苏南京", "YSF-46004"}, utc_now_iso()).id;
  }

  std::filesystem::path file(const std::string& name) const { return dir_.path() / name; }

  // Declared before storage_ and so destroyed after it: the database is released before the
  // directory object goes.
  TempDir dir_;
  std::unique_ptr<Storage> storage_;
  std::ostringstream out_;
  std::ostringstream err_;
};

TEST_F(AdminCommandTest, ListShowsThePendingQueue) {
  const auto id = submit("BG4ABC");
  ASSERT_EQ(run({"registrations", "list"}), 0) << err_.str();
  EXPECT_NE(out_.str().find(id.substr(0, 8)), std::string::npos);
  EXPECT_NE(out_.str().find("BG4ABC\tA1234\t江苏南京\tYSF-46004"), std::string::npos) << out_.str();
}

TEST_F(AdminCommandTest, ApproveWritesAKeyFileThatOpensSaves) {
  submit("BG4ABC");
  const auto key_file = file("key.json");
  ASSERT_EQ(run({"registrations", "approve", "BG4ABC", "--out", key_file.string()}), 0) << err_.str();
  const auto key = nlohmann::json::parse(read_file(key_file));
  EXPECT_EQ(key["app"], "Corvane");
  EXPECT_EQ(key["type"], "shared-profile-access-key");
  EXPECT_EQ(key["callsign"], "BG4ABC");
  ASSERT_GE(key["key"].get<std::string>().size(), 32u);
  // The key is found by hashing the text from the file, the same lookup that shows below whether a
  // key has been revoked.
  EXPECT_TRUE(storage_->registration_by_key_hash(sha256_hex(key["key"].get<std::string>())));
  // Only the key's hash is stored.
  for (const char* name : {"service.db", "service.db-wal"}) {
    // SQLite's write-ahead log can hold committed pages that have not reached the main file, so a
    // search of service.db alone could miss a stored key.
    EXPECT_EQ(read_file(dir_.path() / name).find(key["key"].get<std::string>()), std::string::npos) << name;
  }
  const std::string hash = sha256_hex(key["key"].get<std::string>());
  // The hash may be in either file, depending on whether a checkpoint has run. Finding it also
  // shows that the search for the plain key looked where the approval was written.
  EXPECT_TRUE(read_file(dir_.path() / "service.db").find(hash) != std::string::npos ||
              read_file(dir_.path() / "service.db-wal").find(hash) != std::string::npos);
  struct stat st {};
  ASSERT_EQ(stat(key_file.c_str(), &st), 0);
  // The mask keeps the permission bits and drops the file type; 0600 lets only the owner read the
  // key.
  EXPECT_EQ(st.st_mode & 0777, 0600);
  ASSERT_EQ(run({"registrations", "list"}), 0);
  EXPECT_NE(out_.str().find("no registrations waiting"), std::string::npos);
}

TEST_F(AdminCommandTest, ApproveNeverOverwritesAFileAndThenApprovesNothing) {
  submit("BG4ABC");
  write_file(file("key.json"), "precious");
  EXPECT_EQ(run({"registrations", "approve", "BG4ABC", "--out", file("key.json").string()}), 1);
  EXPECT_EQ(read_file(file("key.json")), "precious");
  // The registration must still be waiting. The key file is the only place the plain key is
  // written, so an approval without its file would leave a key nobody has.
  EXPECT_EQ(storage_->registrations(false).size(), 1u);
}

TEST_F(AdminCommandTest, ReissueIsNeededForAnApprovedRegistrationAndEndsTheOldKey) {
  const auto id = submit("BG4ABC");
  ASSERT_EQ(run({"registrations", "approve", id.substr(0, 8), "--out", file("k1.json").string()}), 0) << err_.str();
  // A second approval without the flag fails, names the flag in its error and leaves no file
  // behind.
  EXPECT_EQ(run({"registrations", "approve", id.substr(0, 8), "--out", file("k2.json").string()}), 1);
  EXPECT_NE(err_.str().find("--reissue"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(file("k2.json")));
  ASSERT_EQ(run({"registrations", "approve", id.substr(0, 8), "--reissue", "--out", file("k2.json").string()}), 0);
  const auto old_key = nlohmann::json::parse(read_file(file("k1.json")))["key"].get<std::string>();
  const auto new_key = nlohmann::json::parse(read_file(file("k2.json")))["key"].get<std::string>();
  // A reissue replaces the hash, so the key in k1.json stops working although that file is still
  // on disk.
  EXPECT_FALSE(storage_->registration_by_key_hash(sha256_hex(old_key)));
  EXPECT_TRUE(storage_->registration_by_key_hash(sha256_hex(new_key)));
}

TEST_F(AdminCommandTest, RefuseRecordsTheNoteAndRevokesAnApproval) {
  const auto id = submit("BG4ABC");
  ASSERT_EQ(run({"registrations", "approve", "BG4ABC", "--out", file("k.json").string()}), 0);
  ASSERT_EQ(run({"registrations", "refuse", id.substr(0, 8), "--note", "not a club member"}), 0) << err_.str();
  EXPECT_NE(out_.str().find("revoked"), std::string::npos);
  const auto key = nlohmann::json::parse(read_file(file("k.json")))["key"].get<std::string>();
  // Refusing an approved registration must end its key as well as change its status.
  EXPECT_FALSE(storage_->registration_by_key_hash(sha256_hex(key)));
  ASSERT_EQ(run({"registrations", "list", "--all"}), 0);
  EXPECT_NE(out_.str().find("refused"), std::string::npos);
  EXPECT_NE(out_.str().find("not a club member"), std::string::npos);
}

TEST_F(AdminCommandTest, UnknownOrAmbiguousReferencesChangeNothing) {
  submit("BG4ABC");
  submit("BD7XYZ");
  // Exit code 1 means a well-formed command that could not be carried out; bad usage gives 2.
  EXPECT_EQ(run({"registrations", "approve", "BA1ZZ"}), 1);
  EXPECT_NE(err_.str().find("no registration matches"), std::string::npos);
  // Shorter than four characters is no id prefix, and no pending registration has that callsign.
  EXPECT_EQ(run({"registrations", "refuse", "abc"}), 1);
  EXPECT_EQ(storage_->registrations(false).size(), 2u);
}

TEST_F(AdminCommandTest, BadUsageIsExitCodeTwo) {
  // The first element spells out its type because the compiler cannot deduce a list's element type
  // from nested braces alone. The cases are no command, no subcommand, no registration named, an
  // unknown option, a day count that is no number, and an unknown command.
  for (std::vector<std::string> args : {std::vector<std::string>{}, {"registrations"}, {"registrations", "approve"},
                                        {"registrations", "list", "--bogus"}, {"events", "--days", "x"}, {"frobnicate"}}) {
    EXPECT_EQ(run(args), 2) << testing::PrintToString(args);
    EXPECT_FALSE(err_.str().empty());
  }
}

TEST_F(AdminCommandTest, EventsListsTheTotals) {
  // The event is dated today because --days 1 covers a recent window; a fixed date would drop out
  // of it.
  storage_->count_event({utc_day(std::chrono::system_clock::now()), "app-start", "V1.04.03", "local-web", "zh"});
  ASSERT_EQ(run({"events", "--days", "1"}), 0);
  EXPECT_NE(out_.str().find("\tapp-start\tV1.04.03\tlocal-web\tzh\t1"), std::string::npos) << out_.str();
}

}  // namespace
}  // namespace corvane::service
