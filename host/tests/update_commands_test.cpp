/*
 * Sends update commands through dispatch_command as a page would, against a local server that
 * offers a manifest and a package signed with a test key. A fake host queues posted tasks for the
 * test's thread and keeps events and answers in one list, so that their order can be compared. The
 * fixture lays out an installed 1.4.3 beside a 1.4.4 package; the tests then look at the replies,
 * that list and the version that starts afterwards. Commands have to be registered before a
 * message is sent, which SetUp does.
 */
#include "update/update_commands.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <deque>

#include "commands/async_commands.hpp"
#include "fake_http_server.hpp"
#include "update_test_support.hpp"

namespace corvane::update {
namespace {

namespace fs = std::filesystem;
using namespace testing_support;
using nlohmann::json;
using namespace std::chrono_literals;

// FakeHost::call sends its messages from this origin; a message from another origin is refused, as
// the console test shows.
constexpr const char* kOrigin = "http://127.0.0.1:37175";

// The window as the commands see it: posted tasks run on the test's thread when it turns the loop;
// what reaches the page (events and answers) is recorded in order.
class FakeHost final : public CommandHost {
 public:
  // The lock and the wake-up let a task come from another thread while call() sleeps on the
  // condition variable.
  void post(std::function<void()> task) override {
    std::lock_guard lock(mutex_);
    posted_.push_back(std::move(task));
    ready_.notify_all();
  }
  void emit(std::string_view channel, const std::string& payload_json) override {
    // call() raises this flag for its own duration, so an event emitted between two calls fails
    // the test too.
    EXPECT_TRUE(on_main_thread_) << "events reach the page from the main loop only";
    page_.push_back({{"channel", channel}, {"payload", json::parse(payload_json)}});
  }
  // The process is not replaced: the command line is kept for the test, and the failure callback
  // runs at once so that the command still gets an answer.
  void restart(std::vector<std::string> argv, CommandReply failed) override {
    restarts_.push_back(argv);
    failed(CommandResult{false, {}, "not in a test"});
  }

  // The answer of one command: the loop turns until it comes.
  CommandResult call(const std::string& message) {
    std::optional<CommandResult> answer;
    on_main_thread_ = true;
    // The answer may come inside dispatch_command itself, and then the loop below does not run;
    // otherwise a posted task brings it.
    dispatch_command(kOrigin, message, [&](CommandResult r) {
      page_.push_back({{"answer", r.ok}});
      answer = std::move(r);
    });
    // Computed once for the whole call, so a stream of progress tasks does not extend the 60
    // seconds.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!answer) {
      std::function<void()> task;
      {
        std::unique_lock lock(mutex_);
        // False means that the deadline passed with the queue still empty; the missing answer then
        // becomes the exception below.
        if (!ready_.wait_until(lock, deadline, [&] { return !posted_.empty(); })) break;
        task = std::move(posted_.front());
        posted_.pop_front();
      }
      // Runs after the lock is released: a task that posts another one would otherwise lock the
      // same mutex twice and hang.
      task();
    }
    on_main_thread_ = false;
    if (!answer) throw std::runtime_error("no answer to " + message);
    return *answer;
  }

  std::vector<json> page_;
  std::vector<std::vector<std::string>> restarts_;

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> posted_;
  bool on_main_thread_ = false;
};

class UpdateCommandsTest : public testing::Test {
 protected:
  // The package has to exist before a test calls publish(), because the signature is made from the
  // file.
  void SetUp() override {
    make_user_tree(root_, "1.4.3");
    write_package(package_, user_package_entries("1.4.4"));
    commands_.register_commands();
  }
  void TearDown() override { commands_.unregister_commands(); }

  UpdaterConfig config() {
    UpdaterConfig c;
    c.remote_base = server_.url("/base");
    c.public_key = key_.public_line();
    c.current_version = "1.4.3";
    c.program = program_in(root_);
    // The fake server speaks plain http on loopback, which is refused without this permission.
    c.loopback_allowed = true;
    return c;
  }

  // The manifest offers 1.4.4 with that signature; the package is served as it was signed.
  void publish(const std::string& signature) {
    // The server's handler reads manifest_ under the same lock.
    std::lock_guard lock(mutex_);
    manifest_ = json{{"version", "1.4.4"},
                     {"notes", "notes"},
                     {"pub_date", "2025-03-01T08:00:00Z"},
                     {"platforms",
                      {{std::string(platform_key()), {{"url", server_.url("/corvane-1.4.4.tar.gz")}, {"signature", signature}}}}}}
                    .dump();
  }

  TempDir tmp_{"corvane-update-commands"};
  fs::path root_ = tmp_.path() / "opt" / "corvane";
  fs::path package_ = tmp_.path() / "corvane-1.4.4.tar.gz";
  MinisignKey key_{tmp_.path(), "release"};
  std::mutex mutex_;
  std::string manifest_;
  FakeHttpServer server_{[this](const FakeRequest& request) {
    std::lock_guard lock(mutex_);
    if (request.target == "/base/updates/latest.json") {
      // Until publish() is called the manifest is empty and the reply is 204, which the check
      // turns into a null answer.
      return manifest_.empty() ? FakeReply::with(204, "", "") : FakeReply::with(200, "application/json", manifest_);
    }
    if (request.target == "/corvane-1.4.4.tar.gz") return FakeReply::with(200, "application/gzip", read_file(package_));
    return FakeReply::with(404, "text/plain", "");
  }};
  // Members are built from top to bottom, and config() reads root_, key_ and server_, so those
  // must stay above this line. Destruction runs the other way: commands_ goes before the host and
  // updater it was given.
  Updater updater_{config()};
  FakeHost host_;
  UpdateCommands commands_{updater_, host_};
};

TEST_F(UpdateCommandsTest, CheckAnswersNullWhenThereIsNoUpdate) {
  const CommandResult r = host_.call(R"({"command":"update.check","args":null})");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value_json, "null");
}

TEST_F(UpdateCommandsTest, AnUpdateIsCheckedThenInstalledWithProgressBeforeTheAnswer) {
  publish(key_.sign(package_, "corvane 1.4.4 corvane-1.4.4.tar.gz"));
  const CommandResult checked = host_.call(R"({"command":"update.check","args":null})");
  ASSERT_TRUE(checked.ok) << checked.error;
  const json offer = json::parse(checked.value_json);
  EXPECT_EQ(offer.at("version"), "1.4.4");
  EXPECT_EQ(offer.at("currentVersion"), "1.4.3");
  EXPECT_EQ(offer.at("installable"), true);
  EXPECT_EQ(offer.at("reason"), "");

  // Drops the check's own answer, so that the first entry is the first event of the install.
  host_.page_.clear();
  const CommandResult installed = host_.call(
      json{{"command", "update.downloadAndInstall"}, {"args", {{"handle", offer.at("handle")}}}}.dump());
  ASSERT_TRUE(installed.ok) << installed.error;
  EXPECT_EQ(json::parse(installed.value_json), json({{"installed", true}}));
  EXPECT_EQ(started_version(root_, tmp_.path()), "1.4.4");

  // start with the total, one event per chunk adding up to it, finish, and only then the answer.
  const auto& page = host_.page_;
  // The least possible list: start, one progress event, finish and the answer.
  ASSERT_GE(page.size(), 4u);
  const std::uint64_t size = fs::file_size(package_);
  EXPECT_EQ(page.front(), json({{"channel", "update-progress"}, {"payload", {{"event", "start"}, {"contentLength", size}}}}));
  std::uint64_t received = 0;
  // Skips the start at index 0 and the last two entries, finish and answer. With five entries, i
  // takes the values 1 and 2. Adding 2 to i avoids an unsigned subtraction that could wrap.
  for (std::size_t i = 1; i + 2 < page.size(); ++i) {
    ASSERT_EQ(page[i].at("channel"), "update-progress");
    ASSERT_EQ(page[i].at("payload").at("event"), "progress");
    received += page[i].at("payload").at("chunkLength").get<std::uint64_t>();
  }
  EXPECT_EQ(received, size);
  EXPECT_EQ(page[page.size() - 2], json({{"channel", "update-progress"}, {"payload", {{"event", "finish"}}}}));
  EXPECT_EQ(page.back(), json({{"answer", true}}));
}

TEST_F(UpdateCommandsTest, ABadSignatureIsAnErrorAnswerAndTheOldVersionStays) {
  // The signature is made over the right package but with a key other than the one in config(), so
  // the key is all that is wrong.
  MinisignKey other(tmp_.path(), "other");
  publish(other.sign(package_, "corvane 1.4.4 corvane-1.4.4.tar.gz"));
  // The check still hands out an offer with a handle; the wrong key comes to light at the install.
  const json offer = json::parse(host_.call(R"({"command":"update.check"})").value_json);
  const CommandResult r =
      host_.call(json{{"command", "update.downloadAndInstall"}, {"args", {{"handle", offer.at("handle")}}}}.dump());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "the package was refused: the package was signed with another key; nothing was installed");
  EXPECT_EQ(started_version(root_, tmp_.path()), "1.4.3");
}

TEST_F(UpdateCommandsTest, AnInstallWithoutAHandleIsRefusedAtOnce) {
  // Each text is pasted unquoted as the args value: no object, no handle, a number, an empty
  // handle, and a bare string in place of an object.
  for (const char* args : {"null", "{}", R"({"handle":7})", R"({"handle":""})", R"("1")"}) {
    const CommandResult r =
        host_.call(std::string(R"({"command":"update.downloadAndInstall","args":)") + args + "}");
    EXPECT_FALSE(r.ok) << args;
    EXPECT_EQ(r.error, "the update to install is not named: {\"handle\": \"...\"} is needed") << args;
  }
}

TEST_F(UpdateCommandsTest, RestartStartsTheProgramAtItsPathAndReportsAFailure) {
  const CommandResult r = host_.call(R"({"command":"update.restart","args":null})");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "not in a test");
  // One restart with one argument, the program's path, is expected; the error above is the text
  // that FakeHost::restart passes back.
  EXPECT_EQ(host_.restarts_, (std::vector<std::vector<std::string>>{{program_in(root_).string()}}));
}

TEST_F(UpdateCommandsTest, TheCommandsAnswerTheConsoleOnly) {
  std::optional<CommandResult> answer;
  // Goes around call(), which would use the accepted origin. No loop is turned here, so the
  // refusal must arrive before dispatch_command returns.
  dispatch_command("http://evil.example", R"({"command":"update.check"})", [&](CommandResult r) { answer = r; });
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->ok);
  EXPECT_EQ(answer->error, "command refused for this page's origin");
}

TEST_F(UpdateCommandsTest, OtherCommandsAreAnsweredAsBefore) {
  const CommandResult version = host_.call(R"({"command":"version"})");
  ASSERT_TRUE(version.ok);
  EXPECT_EQ(json::parse(version.value_json).at("version"), CORVANE_VERSION);
  // Sharing the prefix of the update commands is not enough; the full name has to match.
  const CommandResult unknown = host_.call(R"({"command":"update.format"})");
  EXPECT_FALSE(unknown.ok);
  EXPECT_EQ(unknown.error, "unknown command: update.format");
}

TEST_F(UpdateCommandsTest, OnceUnregisteredTheCommandsAreUnknown) {
  commands_.unregister_commands();
  const CommandResult r = host_.call(R"({"command":"update.check"})");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "unknown command: update.check");
  // Registers again so that TearDown has a registration to take back.
  commands_.register_commands();
}

}  // namespace
}  // namespace corvane::update
