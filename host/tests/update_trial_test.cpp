/*
 * Checks the trial an updated program goes through at its first start, from the marker file's text
 * up to real folders being swapped. The first part feeds made-up markers, folder identities and
 * versions to the pure decision functions, in tables with one row per situation. The second part
 * installs a package into a temporary tree, writes the marker beside it and then plays successive
 * starts, confirmations and a watcher against the same root. What carries over from one start to
 * the next is on disk: the marker's state and which version lies in which folder. The order of
 * calls therefore matters, since a start check can advance the marker, remove it or swap the
 * folders.
 */
#include "update/trial.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "update/install.hpp"
#include "update_test_support.hpp"

extern char** environ;

namespace corvane::update {
namespace {

namespace fs = std::filesystem;
using namespace testing_support;
using namespace std::chrono_literals;
using nlohmann::json;

// These stand for a device and an inode. They share the device, so a comparison that ignored the
// inode would take swapped folders for unchanged ones, and the Discard rows below would fail.
constexpr FolderId kNew{7, 100};
constexpr FolderId kOld{7, 200};
constexpr FolderId kOther{7, 300};

// The folder identities are fixed: the new version's tree is kNew and the previous one's is kOld.
// The tables vary the folders found on disk instead, so a mismatch comes from the row's
// TrialFolders.
TrialMarker marker(TrialState state, std::string version = "1.4.4", std::string previous = "1.4.3") {
  return TrialMarker{state, std::move(version), std::move(previous), kNew, kOld};
}

MarkerRead present(const TrialMarker& m) { return MarkerRead{true, m, {}}; }

// ---- the marker's text ----

TEST(TrialMarkerText, ReadsBackWhatWasWritten) {
  // The whole struct is compared, so a member lost by either the writer or the parser fails here.
  // The two-digit parts in 2.0.10 and 1.99.3 must come back unshortened.
  for (const TrialState state : {TrialState::Installed, TrialState::Trying, TrialState::RolledBack}) {
    const TrialMarker m = marker(state, "2.0.10", "1.99.3");
    const MarkerRead read = parse_trial_marker(trial_marker_json(m));
    ASSERT_TRUE(read.marker.has_value()) << read.error;
    EXPECT_EQ(*read.marker, m);
  }
}

struct BadMarker {
  const char* name;
  std::string text;
  const char* error;
};
// GoogleTest finds this overload by argument-dependent lookup and prints the row's name in
// failures. Without it a plain struct is shown as raw bytes.
void PrintTo(const BadMarker& c, std::ostream* os) { *os << c.name; }

class UnusableMarker : public testing::TestWithParam<BadMarker> {};

// Being present and being usable are separate results. A missing marker leads to no step at a
// start, while a present one that cannot be used is discarded, so the parser must not fold the two
// together.
TEST_P(UnusableMarker, IsPresentButNamesNothing) {
  const MarkerRead read = parse_trial_marker(GetParam().text);
  EXPECT_TRUE(read.present);
  EXPECT_FALSE(read.marker.has_value());
  EXPECT_NE(read.error.find(GetParam().error), std::string::npos) << read.error;
}

// Starts from what the real writer produces, so a row made with with() or without() departs from a
// valid marker in a single member and the error can be put down to that member.
json good() { return json::parse(trial_marker_json(marker(TrialState::Trying))); }
json with(const char* member, json value) {
  json j = good();
  j[member] = std::move(value);
  return j;
}
json without(const char* member) {
  json j = good();
  j.erase(member);
  return j;
}

// The rows run from text that does not parse, through the wrong kind, to single members of the
// wrong type. An array is valid JSON but not an object, and gets the same error as broken text. In
// the last row 5000 spaces precede a valid marker; JSON allows leading white space, so size alone
// is the ground for refusal.
INSTANTIATE_TEST_SUITE_P(
    Markers, UnusableMarker,
    testing::Values(
        BadMarker{"cut short", trial_marker_json(marker(TrialState::Trying)).substr(0, 40), "not readable JSON"},
        BadMarker{"empty", "", "not readable JSON"},
        BadMarker{"an array", "[1,2]", "not readable JSON"},
        BadMarker{"another kind of file", with("kind", "something-else").dump(), "not an update marker"},
        BadMarker{"no kind", without("kind").dump(), "not an update marker"},
        BadMarker{"unknown state", with("state", "confirmed").dump(), "no known state"},
        BadMarker{"no version", without("version").dump(), "both versions"},
        BadMarker{"a number for the previous version", with("previousVersion", 143).dump(), "both versions"},
        BadMarker{"no tree", without("tree").dump(), "both folders"},
        BadMarker{"a negative inode", with("previousTree", json{{"device", 7}, {"inode", -1}}).dump(), "both folders"},
        BadMarker{"a text inode", with("tree", json{{"device", 7}, {"inode", "100"}}).dump(), "both folders"},
        BadMarker{"too large", std::string(5000, ' ') + good().dump(), "too large"}),
    [](const auto& info) {
      std::string name;
      // GoogleTest accepts only letters, digits and underscores in parameter names, so "cut short"
      // becomes cut_short. The cast is needed because isalnum is undefined for negative char
      // values. Row names must still differ after the replacement.
      for (const char c : std::string(info.param.name)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

// ---- what a start does ----

struct StartCase {
  const char* name;
  MarkerRead read;
  TrialFolders folders;
  const char* running;
  // False stands for a start without a window, which has no means of confirming that the new
  // version works.
  bool can_confirm;
  TrialStep step;
};
void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

class AtStart : public testing::TestWithParam<StartCase> {};

TEST_P(AtStart, Decides) {
  const StartCase& c = GetParam();
  const TrialDecision d = decide_at_start(c.read, c.folders, c.running, c.can_confirm);
  EXPECT_EQ(d.step, c.step) << d.reason;
  // A step that changes something must give its reason; for Nothing the reason is left unchecked.
  if (c.step != TrialStep::Nothing) EXPECT_FALSE(d.reason.empty());
}

// The first identity is what lies at the root, the second what lies at the previous version's
// place. On trial they match the marker as written; undone is the same pair swapped.
const TrialFolders kOnTrial{kNew, kOld};
const TrialFolders kUndone{kOld, kNew};

// A row's outcome depends on state, folders and running version together. With state Trying and
// matching folders, running 1.4.4 means the last start went unconfirmed and rolls back, but
// running 1.4.3 is the kept copy and does nothing. A missing window holds back the beginning of a
// trial, not a rollback. In the row with 1.4.2 over 1.4.3 the folders and the running version both
// fit, so the order of the versions alone leads to Discard.
INSTANTIATE_TEST_SUITE_P(
    Starts, AtStart,
    testing::Values(
        StartCase{"no marker", MarkerRead{}, kOnTrial, "1.4.4", true, TrialStep::Nothing},
        StartCase{"first start of the new version", present(marker(TrialState::Installed)), kOnTrial, "1.4.4", true,
                  TrialStep::BeginTrial},
        StartCase{"first start without a window waits", present(marker(TrialState::Installed)), kOnTrial, "1.4.4", false,
                  TrialStep::Nothing},
        StartCase{"the start after an unconfirmed one", present(marker(TrialState::Trying)), kOnTrial, "1.4.4", true,
                  TrialStep::RollBack},
        StartCase{"the start after an unconfirmed one, without a window", present(marker(TrialState::Trying)), kOnTrial,
                  "1.4.4", false, TrialStep::RollBack},
        StartCase{"the previous version after the rollback", present(marker(TrialState::RolledBack)), kUndone, "1.4.3",
                  true, TrialStep::Announce},
        StartCase{"the kept copy started by hand during the trial", present(marker(TrialState::Trying)), kOnTrial,
                  "1.4.3", true, TrialStep::Nothing},
        StartCase{"another version after the rollback", present(marker(TrialState::RolledBack)), kUndone, "1.4.4", true,
                  TrialStep::Nothing},
        StartCase{"folders swapped back by hand during the trial", present(marker(TrialState::Trying)), kUndone, "1.4.4",
                  true, TrialStep::Discard},
        StartCase{"a new tree put in place by hand", present(marker(TrialState::Installed)), TrialFolders{kOther, kOld},
                  "1.4.4", true, TrialStep::Discard},
        StartCase{"the kept copy removed", present(marker(TrialState::Trying)), TrialFolders{kNew, std::nullopt}, "1.4.4",
                  true, TrialStep::Discard},
        StartCase{"the rolled-back folders swapped again by hand", present(marker(TrialState::RolledBack)), kOnTrial,
                  "1.4.3", true, TrialStep::Discard},
        StartCase{"versions that do not follow each other", present(marker(TrialState::Trying, "1.4.2", "1.4.3")),
                  kOnTrial, "1.4.2", true, TrialStep::Discard},
        StartCase{"a version that is no version", present(marker(TrialState::Trying, "latest", "1.4.3")), kOnTrial,
                  "latest", true, TrialStep::Discard},
        StartCase{"an unreadable marker", MarkerRead{true, std::nullopt, "the update marker is not readable JSON"},
                  kOnTrial, "1.4.4", true, TrialStep::Discard}),
    [](const auto& info) {
      std::string name;
      for (const char c : std::string(info.param.name)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

// ---- what the watcher does once the new program has ended ----

struct ExitCase {
  const char* name;
  MarkerRead read;
  TrialFolders folders;
  // The version of the watching program, which is the previous one (1.4.3), not that of the
  // program being watched.
  const char* running;
  TrialStep step;
};
void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.name; }

class AfterExit : public testing::TestWithParam<ExitCase> {};

TEST_P(AfterExit, Decides) {
  const ExitCase& c = GetParam();
  EXPECT_EQ(decide_after_exit(c.read, c.folders, c.running).step, c.step);
}

// Installed leads to a rollback here, though at a start it begins the trial: the new program has
// ended without even reaching its own start check. Where the folders or versions do not fit, or
// the marker is unreadable, the watcher does nothing, whereas a start would discard the marker in
// the folder and unreadable cases.
INSTANTIATE_TEST_SUITE_P(
    Exits, AfterExit,
    testing::Values(
        ExitCase{"confirmed: the marker is gone", MarkerRead{}, kOnTrial, "1.4.3", TrialStep::Nothing},
        ExitCase{"ended before its code ran", present(marker(TrialState::Installed)), kOnTrial, "1.4.3", TrialStep::RollBack},
        ExitCase{"ended before it confirmed", present(marker(TrialState::Trying)), kOnTrial, "1.4.3", TrialStep::RollBack},
        ExitCase{"already put back by a new start", present(marker(TrialState::RolledBack)), kUndone, "1.4.3",
                 TrialStep::Nothing},
        ExitCase{"folders changed by hand", present(marker(TrialState::Trying)), TrialFolders{kOther, kOld}, "1.4.3",
                 TrialStep::Nothing},
        ExitCase{"a watcher of another version", present(marker(TrialState::Trying)), kOnTrial, "1.4.2", TrialStep::Nothing},
        ExitCase{"an unreadable marker", MarkerRead{true, std::nullopt, "x"}, kOnTrial, "1.4.3", TrialStep::Nothing}),
    [](const auto& info) {
      std::string name;
      for (const char c : std::string(info.param.name)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

// ---- on real folders ----

class TrialFoldersTest : public testing::Test {
 protected:
  // Leaves the disk as it is right after an update: 1.4.4 at the root, 1.4.3 kept beside it, and a
  // marker in state Installed. The marker is made after the install because it records the
  // identities of both folders as they then lie. A failed ASSERT here keeps the test body from
  // running.
  void SetUp() override {
    root_ = tmp_.path() / "opt" / "corvane";
    make_user_tree(root_, "1.4.3");
    const fs::path package = tmp_.path() / "package.tar.gz";
    write_package(package, user_package_entries("1.4.4"));
    const InstallResult installed = install_package(root_, package);
    ASSERT_TRUE(installed.ok) << installed.error;
    ASSERT_TRUE(installed.previous_kept);
    const auto m = installed_marker(root_, "1.4.4", "1.4.3");
    ASSERT_TRUE(m.has_value());
    std::string error;
    ASSERT_TRUE(write_trial_marker(trial_marker_file(root_), *m, error)) << error;
  }

  // Starts the program found in the folder and takes its output, so the answer comes from what
  // really lies there and not from the marker.
  std::string version_at(const fs::path& root) { return started_version(root, tmp_.path()); }
  // Gives no value both when the marker is missing and when it cannot be used; tests that need to
  // tell these apart look for the file itself.
  std::optional<TrialState> state() {
    const MarkerRead read = read_trial_marker(trial_marker_file(root_));
    return read.marker ? std::optional(read.marker->state) : std::nullopt;
  }
  std::vector<std::string> beside() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(root_.parent_path())) names.push_back(e.path().filename().string());
    // A directory iterator gives no particular order, so the names are sorted before they are
    // compared with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir tmp_{"corvane-trial"};
  fs::path root_;
};

// Three starts in a row share one root. The first turns Installed into Trying, the second finds
// Trying and swaps the folders, and the third runs as 1.4.3 and finds RolledBack.
TEST_F(TrialFoldersTest, AFailedFirstStartIsUndoneAtTheNextAndThePreviousVersionSaysSoOnce) {
  const StartCheck first = check_at_start(root_, "1.4.4", true);
  EXPECT_EQ(first.step, TrialStep::BeginTrial) << first.message;
  ASSERT_TRUE(first.trial.has_value());
  EXPECT_EQ(state(), TrialState::Trying);
  EXPECT_EQ(version_at(root_), "1.4.4");

  // It never confirmed: the next start of the new program swaps back and hands over.
  const StartCheck second = check_at_start(root_, "1.4.4", true);
  EXPECT_EQ(second.step, TrialStep::RollBack) << second.message;
  // The process making this check is still the new program, so swapping the folders is not enough:
  // the caller is told to start what now lies at the root.
  EXPECT_TRUE(second.start_root_program);
  EXPECT_EQ(version_at(root_), "1.4.3");
  EXPECT_EQ(version_at(previous_folder(root_)), "1.4.4");
  EXPECT_EQ(state(), TrialState::RolledBack);

  const StartCheck third = check_at_start(root_, "1.4.3", true);
  EXPECT_EQ(third.step, TrialStep::Announce) << third.message;
  ASSERT_TRUE(third.rolled_back.has_value());
  EXPECT_EQ(third.rolled_back->version, "1.4.4");
  EXPECT_EQ(third.rolled_back->previous_version, "1.4.3");
  // Announcing uses up the marker. From here the news lives only in the returned check, which is
  // why `third` is handed to the StartConfirmation below.
  EXPECT_FALSE(fs::exists(trial_marker_file(root_)));

  StartConfirmation notice(root_, third, kStartConfirmLimit, std::chrono::steady_clock::now());
  const auto now = std::chrono::steady_clock::now();
  EXPECT_EQ(json::parse(notice.confirm(now)),
            json({{"rolledBack", {{"version", "1.4.4"}, {"previousVersion", "1.4.3"}}}, {"trial", "none"}}));
  // The second answer carries null: the news is given once even if the page confirms again, for
  // instance after a reload.
  EXPECT_EQ(json::parse(notice.confirm(now)), json({{"rolledBack", nullptr}, {"trial", "none"}}));

  EXPECT_EQ(check_at_start(root_, "1.4.3", true).step, TrialStep::Nothing);
  EXPECT_EQ(version_at(root_), "1.4.3");
  EXPECT_EQ(beside(), (std::vector<std::string>{"corvane", "corvane.previous"}));
}

TEST_F(TrialFoldersTest, AConfirmationInTimeEndsTheTrialAndALateOneLeavesItToTheNextStart) {
  // Times are passed in rather than waited for. With a limit of 60 s from t0, a confirmation at 59
  // s counts and one at 61 s is late, without the test sleeping.
  const auto t0 = std::chrono::steady_clock::now();
  {
    StartConfirmation healthy(root_, check_at_start(root_, "1.4.4", true), 60s, t0);
    EXPECT_EQ(json::parse(healthy.confirm(t0 + 59s)).at("trial"), "confirmed");
    EXPECT_FALSE(fs::exists(trial_marker_file(root_)));
    EXPECT_EQ(check_at_start(root_, "1.4.4", true).step, TrialStep::Nothing);
    EXPECT_EQ(version_at(root_), "1.4.4");
  }
  // The same again with a late confirmation.
  const auto m = installed_marker(root_, "1.4.4", "1.4.3");
  ASSERT_TRUE(m.has_value());
  std::string error;
  ASSERT_TRUE(write_trial_marker(trial_marker_file(root_), *m, error)) << error;
  // The confirmation above removed the marker, so a fresh one had to be written first; without it
  // this check would find no trial to begin.
  StartConfirmation slow(root_, check_at_start(root_, "1.4.4", true), 60s, t0);
  EXPECT_EQ(json::parse(slow.confirm(t0 + 61s)).at("trial"), "late");
  // A late confirmation leaves the marker in Trying, and that is what makes the next start roll
  // back.
  EXPECT_EQ(state(), TrialState::Trying);
  EXPECT_EQ(check_at_start(root_, "1.4.4", true).step, TrialStep::RollBack);
  EXPECT_EQ(version_at(root_), "1.4.3");
}

TEST_F(TrialFoldersTest, AMarkerThatNamesOtherFoldersSwapsNothingAndIsRemoved) {
  // The operator went back by hand during the trial, as the README shows.
  ASSERT_TRUE(roll_back(root_).ok);
  // roll_back swapped the folders but left the marker, which still records the new tree at the
  // root. Acting on it would swap 1.4.4 back in, so the mismatch must end in Discard.
  const StartCheck check = check_at_start(root_, "1.4.3", true);
  EXPECT_EQ(check.step, TrialStep::Discard);
  EXPECT_NE(check.message.find("other folders"), std::string::npos) << check.message;
  EXPECT_EQ(version_at(root_), "1.4.3");
  EXPECT_EQ(version_at(previous_folder(root_)), "1.4.4");
  EXPECT_FALSE(fs::exists(trial_marker_file(root_)));
}

TEST_F(TrialFoldersTest, ACorruptMarkerSwapsNothing) {
  // The text breaks off inside a member name, as a half-written file would. The state "trying" can
  // be read in it by eye, yet it must not cause a rollback.
  write_file(trial_marker_file(root_), R"({"kind":"corvane-update-trial","state":"trying","vers)");
  const StartCheck check = check_at_start(root_, "1.4.4", true);
  EXPECT_EQ(check.step, TrialStep::Discard);
  EXPECT_EQ(version_at(root_), "1.4.4");
  EXPECT_EQ(version_at(previous_folder(root_)), "1.4.3");
}

TEST_F(TrialFoldersTest, AMarkerIsReplacedWholeAndLeavesNoOtherFile) {
  // The folder identities are made up and match nothing on disk; writing and reading a marker do
  // not depend on them.
  const TrialMarker rolled = marker(TrialState::RolledBack, "9.9.9", "9.9.8");
  std::string error;
  ASSERT_TRUE(write_trial_marker(trial_marker_file(root_), rolled, error)) << error;
  EXPECT_EQ(read_trial_marker(trial_marker_file(root_)).marker, rolled);
  // Exactly 0600: the owner may read and write, nobody else has access.
  EXPECT_EQ(fs::status(trial_marker_file(root_)).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(beside(), (std::vector<std::string>{"corvane", "corvane.previous", "corvane.update-trial"}));
  // A link in the marker's place is not followed.
  fs::remove(trial_marker_file(root_));
  fs::create_symlink(tmp_.path() / "elsewhere", trial_marker_file(root_));
  // The link's target holds a valid marker, so following the link would yield one and the
  // expectation below would fail.
  write_file(tmp_.path() / "elsewhere", trial_marker_json(marker(TrialState::Trying)));
  EXPECT_FALSE(read_trial_marker(trial_marker_file(root_)).marker.has_value());
}

// Returns without waiting, so the caller has to reap the child with waitpid. The argument pointers
// refer to the caller's strings, which outlive the spawn call.
pid_t start(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) throw std::runtime_error("spawn");
  return pid;
}

TEST_F(TrialFoldersTest, TheWatcherPutsThePreviousVersionBackWhenTheNewProgramEndsUnconfirmed) {
  const pid_t program = start({"sh", "-c", "sleep 0.3; exit 3"});
  // The program is a child of this test, so after exiting it would stay a zombie, still holding
  // its pid, until waited for. Reaping on another thread lets the pid disappear while watch_trial
  // blocks this one.
  std::thread reap([program] {
    int status = 0;
    ::waitpid(program, &status, 0);
  });
  // No start check has run, so the marker is still Installed: this is the program that ended
  // before its own code could begin the trial.
  EXPECT_EQ(watch_trial(root_, program, "1.4.3"), 0);
  reap.join();
  EXPECT_EQ(version_at(root_), "1.4.3");
  EXPECT_EQ(state(), TrialState::RolledBack);
  EXPECT_EQ(check_at_start(root_, "1.4.3", true).step, TrialStep::Announce);
}

TEST_F(TrialFoldersTest, TheWatcherLeavesAConfirmedTrialAloneWhileTheProgramRuns) {
  const pid_t program = start({"sleep", "30"});
  // The start check moves the marker to Trying before the watcher thread exists, so the watcher
  // meets either an unconfirmed trial or, if confirm() is quicker, no marker. Both must end with
  // the folders untouched.
  StartConfirmation confirmation(root_, check_at_start(root_, "1.4.4", true), 60s, std::chrono::steady_clock::now());
  std::thread watcher([&] { EXPECT_EQ(watch_trial(root_, program, "1.4.3"), 0); });
  EXPECT_EQ(json::parse(confirmation.confirm(std::chrono::steady_clock::now())).at("trial"), "confirmed");
  watcher.join();
  // With WNOHANG, waitpid gives 0 for a child that is still running. It shows that the watcher
  // returned because of the confirmation and not because the 30-second sleep was over.
  EXPECT_EQ(::waitpid(program, nullptr, WNOHANG), 0) << "the watcher returned only once the program ended";
  ::kill(program, SIGKILL);
  ::waitpid(program, nullptr, 0);
  EXPECT_EQ(version_at(root_), "1.4.4");
  EXPECT_FALSE(fs::exists(trial_marker_file(root_)));
}

}  // namespace
}  // namespace corvane::update
