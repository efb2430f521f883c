/*
 * Tests the secret commands without a keyring, by putting an in-memory store behind them and
 * sending messages as a page would. A message goes through the real dispatch to SecretCommands,
 * which calls the store on its own thread; the answer is posted to PageLoop and filled in on the
 * test's thread while it waits. The tests then check both the reply and what the store saw, since
 * a refused command must leave its value and its call count untouched. The commands have to be
 * registered before the first message and unregistered before the store and loop go away.
 */
#include "commands/secret_commands.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#include "commands/async_commands.hpp"
#include "commands/command_channel.hpp"
#include "commands/secret_store.hpp"
#include "secret/page_loop.hpp"

namespace corvane {
namespace {

using testing_support::PageLoop;

// The origin whose commands are answered; the Origins table below holds near misses of it that
// must be refused.
constexpr const char* kOrigin = "http://127.0.0.1:37175";
const std::string kKey = "K7-3f9a1c2e8b4d6f0a1c2e8b4d6f0a1c2e";

// Keeps the value in memory; `failure` makes every call fail with that text, as a real store's
// outage would. Used from the commands' thread; read by the test once the answer is in.
class FakeSecretStore final : public SecretStore {
 public:
  // Empty means no key is stored, which get() reports as a success without a value, not as a
  // failure.
  std::optional<std::string> stored;
  std::optional<std::string> failure;
  // Counts failed calls too, as each method adds to it before looking at `failure`. Zero therefore
  // shows that a command was refused before it reached the store.
  int calls = 0;

  SecretLookup get() override {
    ++calls;
    if (failure) return SecretLookup{false, std::nullopt, *failure};
    return SecretLookup{true, stored, {}};
  }
  SecretOutcome set(std::string_view value) override {
    ++calls;
    if (failure) return SecretOutcome{false, *failure};
    // Copied, because the view does not own the bytes and the test reads them after the call has
    // ended.
    stored = std::string(value);
    return SecretOutcome{true, {}};
  }
  SecretOutcome remove() override {
    ++calls;
    if (failure) return SecretOutcome{false, *failure};
    // Resetting an empty optional does nothing, so removing a missing key succeeds as well.
    stored.reset();
    return SecretOutcome{true, {}};
  }
};

// Parsing throws on empty text, which is what a refused command has in value_json, so a test
// checks `ok` first where it wants a readable failure.
nlohmann::json value_of(const CommandResult& r) { return nlohmann::json::parse(r.value_json); }

class SecretCommandsTest : public testing::Test {
 protected:
  // dispatch_command takes no SecretCommands object, so the commands are found through
  // registration; TearDown undoes it to keep one test's store out of the next test.
  void SetUp() override { commands_.register_commands(); }
  void TearDown() override { commands_.unregister_commands(); }

  CommandResult send(const nlohmann::json& message, const char* origin = kOrigin) {
    return loop_.send(origin, message.dump());
  }

  // commands_ holds on to the store and the loop, so both are declared before it: members are
  // built in this order and destroyed in reverse.
  FakeSecretStore store_;
  PageLoop loop_;
  SecretCommands commands_{store_, loop_};
};

TEST_F(SecretCommandsTest, SetGetOverwriteDelete) {
  CommandResult r = send({{"command", "secret.get"}, {"args", nullptr}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(value_of(r), (nlohmann::json{{"value", nullptr}}));

  r = send({{"command", "secret.set"}, {"args", {{"value", kKey}}}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(value_of(r), (nlohmann::json{{"stored", true}}));
  // Looks into the fake itself, so that a set and a get that are wrong in the same way cannot hide
  // each other.
  EXPECT_EQ(store_.stored, kKey);

  r = send({{"command", "secret.get"}, {"args", nullptr}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(value_of(r), (nlohmann::json{{"value", kKey}}));

  r = send({{"command", "secret.set"}, {"args", {{"value", "second key"}}}});
  ASSERT_TRUE(r.ok) << r.error;
  // A message without "args" is the same as null arguments.
  EXPECT_EQ(value_of(send({{"command", "secret.get"}})), (nlohmann::json{{"value", "second key"}}));

  r = send({{"command", "secret.delete"}, {"args", nullptr}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(value_of(r), (nlohmann::json{{"deleted", true}}));
  EXPECT_FALSE(store_.stored.has_value());
  EXPECT_EQ(value_of(send({{"command", "secret.get"}})), (nlohmann::json{{"value", nullptr}}));

  // Deleting again is not an error: the key is gone either way.
  r = send({{"command", "secret.delete"}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(value_of(r), (nlohmann::json{{"deleted", true}}));
}

TEST_F(SecretCommandsTest, CommandsSentTogetherTakeEffectInOrder) {
  // Sent without waiting, as a page that stores a key and reads it back at once would.
  const PageLoop::Answer answers[] = {
      loop_.start(kOrigin, R"({"command":"secret.set","args":{"value":"first"}})"),
      loop_.start(kOrigin, R"({"command":"secret.get","args":null})"),
      loop_.start(kOrigin, R"({"command":"secret.set","args":{"value":"second"}})"),
      loop_.start(kOrigin, R"({"command":"secret.get","args":null})"),
      loop_.start(kOrigin, R"({"command":"secret.delete","args":null})"),
      loop_.start(kOrigin, R"({"command":"secret.get","args":null})"),
  };
  // Entry i belongs to answers[i]. The gets at 1, 3 and 5 must see the state left by the command
  // just before them: "first", "second", then null after the delete.
  const nlohmann::json expected[] = {{{"stored", true}},  {{"value", "first"}},   {{"stored", true}},
                                     {{"value", "second"}}, {{"deleted", true}}, {{"value", nullptr}}};
  for (std::size_t i = 0; i < std::size(answers); ++i) {
    // Returns as soon as this answer is in; answers still queued behind it stay in the loop for
    // the next round.
    const CommandResult r = loop_.wait(answers[i]);
    ASSERT_TRUE(r.ok) << i << ": " << r.error;
    EXPECT_EQ(value_of(r), expected[i]) << i;
  }
}

TEST_F(SecretCommandsTest, ValuesAreStoredByteForByte) {
  // Covers outer spaces that must not be trimmed, multi-byte characters, a value of exactly the
  // 4096 bytes allowed, and characters that JSON has to escape on the way in and out.
  for (const std::string& value : {std::string(" padded key "), std::string("呼号密钥-Ω"), std::string(4096, 'k'),
                                   std::string("a\"b\\c\n")}) {
    const CommandResult r = send({{"command", "secret.set"}, {"args", {{"value", value}}}});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(value_of(send({{"command", "secret.get"}})).at("value"), value);
  }
}

struct BadSet {
  // Becomes the end of the test's name, so it must be unique in the table and made of letters,
  // digits and underscores.
  const char* name;
  // The whole "args" value, not just the text inside it, so that a row can also get its shape
  // wrong.
  nlohmann::json args;
  const char* error;
};

// Adds the parameter through WithParamInterface because the fixture is already a testing::Test;
// TestWithParam would bring in that base a second time.
class SecretSetRefusedTest : public SecretCommandsTest, public testing::WithParamInterface<BadSet> {};

TEST_P(SecretSetRefusedTest, LeavesTheStoredKeyAlone) {
  // Set on the fake directly, not by a command, so the call count still starts at zero.
  store_.stored = kKey;
  const CommandResult r = send({{"command", "secret.set"}, {"args", GetParam().args}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value_json, "");
  EXPECT_EQ(r.error, GetParam().error);
  EXPECT_EQ(store_.stored, kKey);
  EXPECT_EQ(store_.calls, 0);
}

// 1 + 4096 = 4097 bytes, one more than the limit.
const std::string kLongValue = "S" + std::string(4096, 'x');

// Each round adds one character of two UTF-8 bytes: 2049 of them make 4098 bytes, over the limit
// of 4096 although the character count is well under it.
std::string two_byte_characters(int count) {
  std::string s;
  for (int i = 0; i < count; ++i) s += "\xC3\xA9";
  return s;
}

// The rows go from arguments of the wrong shape, which share one text, to strings refused for
// their content. The NUL row gives its length of 7, as the string would otherwise end at "abc".
INSTANTIATE_TEST_SUITE_P(
    Args, SecretSetRefusedTest,
    testing::Values(BadSet{"null", nullptr, "secret.set needs the arguments {\"value\": text}"},
                    BadSet{"text", "plain", "secret.set needs the arguments {\"value\": text}"},
                    BadSet{"array", nlohmann::json::array({"k"}), "secret.set needs the arguments {\"value\": text}"},
                    BadSet{"no_value", {{"key", "k"}}, "secret.set needs the arguments {\"value\": text}"},
                    BadSet{"number", {{"value", 42}}, "secret.set needs the arguments {\"value\": text}"},
                    BadSet{"null_value", {{"value", nullptr}}, "secret.set needs the arguments {\"value\": text}"},
                    BadSet{"empty", {{"value", ""}}, "secret.set needs a non-empty value"},
                    BadSet{"too_long", {{"value", kLongValue}}, "secret.set value is longer than 4096 bytes"},
                    // Under the limit in characters, over it in bytes.
                    BadSet{"too_long_utf8", {{"value", two_byte_characters(2049)}},
                           "secret.set value is longer than 4096 bytes"},
                    BadSet{"nul", {{"value", std::string("abc\0def", 7)}},
                           "secret.set value must not contain NUL characters"}),
    [](const testing::TestParamInfo<BadSet>& info) { return std::string(info.param.name); });

TEST_F(SecretCommandsTest, GetAndDeleteTakeNoArguments) {
  store_.stored = kKey;
  for (const char* command : {"secret.get", "secret.delete"}) {
    // Even an empty object is refused; null, or no "args" at all, is the accepted form.
    for (const nlohmann::json& args : {nlohmann::json::object(), nlohmann::json("x"), nlohmann::json({{"value", "k"}})}) {
      const CommandResult r = send({{"command", command}, {"args", args}});
      EXPECT_FALSE(r.ok) << command << " " << args;
      EXPECT_EQ(r.error, std::string(command) + " takes no arguments");
    }
  }
  EXPECT_EQ(store_.stored, kKey);
  EXPECT_EQ(store_.calls, 0);
}

class SecretForeignOriginTest : public SecretCommandsTest, public testing::WithParamInterface<std::string> {};

TEST_P(SecretForeignOriginTest, NeitherReadsNorWritesTheStore) {
  store_.stored = kKey;
  for (const nlohmann::json& message : {nlohmann::json{{"command", "secret.get"}, {"args", nullptr}},
                                        nlohmann::json{{"command", "secret.set"}, {"args", {{"value", "stolen"}}}},
                                        nlohmann::json{{"command", "secret.delete"}, {"args", nullptr}}}) {
    const CommandResult r = send(message, GetParam().c_str());
    EXPECT_FALSE(r.ok) << message;
    EXPECT_EQ(r.value_json, "");
    // The same text for all three commands, so the reply tells a foreign page nothing about
    // whether a key exists.
    EXPECT_EQ(r.error, "command refused for this page's origin");
  }
  EXPECT_EQ(store_.calls, 0);
  EXPECT_EQ(store_.stored, kKey);
}

// Each differs from kOrigin in some part: the host name, the port, the scheme, or just a slash at
// the end. The origin is thus matched exactly, and localhost does not stand in for 127.0.0.1.
INSTANTIATE_TEST_SUITE_P(Origins, SecretForeignOriginTest,
                         testing::Values("http://localhost:37175", "http://127.0.0.1:8080", "https://127.0.0.1:37175",
                                         "http://evil.example", "null", "", "http://127.0.0.1:37175/"));

TEST_F(SecretCommandsTest, AnUnavailableStoreGivesItsOneText) {
  store_.failure = std::string(kSecretStoreUnavailable);
  for (const nlohmann::json& message : {nlohmann::json{{"command", "secret.get"}, {"args", nullptr}},
                                        nlohmann::json{{"command", "secret.set"}, {"args", {{"value", kKey}}}},
                                        nlohmann::json{{"command", "secret.delete"}, {"args", nullptr}}}) {
    const CommandResult r = send(message);
    EXPECT_FALSE(r.ok) << message;
    EXPECT_EQ(r.value_json, "");
    // Spelled out instead of using the constant, so a change to the constant's text fails here.
    EXPECT_EQ(r.error, "secret store unavailable") << message;
  }
}

TEST_F(SecretCommandsTest, NoErrorTextCarriesTheValue) {
  // Every way secret.set can fail, with a value that would stand out in any text.
  const std::string marker = "MARKER-9c1d";
  // In order: too long (11 + 4096 bytes), a NUL inside, a misspelt "value" key, and bare text
  // instead of an object.
  for (const nlohmann::json& args : {nlohmann::json{{"value", marker + std::string(4096, 'x')}},
                                     nlohmann::json{{"value", marker + std::string("\0", 1)}},
                                     nlohmann::json{{"valu", marker}}, nlohmann::json(marker)}) {
    const CommandResult r = send({{"command", "secret.set"}, {"args", args}});
    EXPECT_FALSE(r.ok);
    // Looks for the first part of the marker alone, so an error that quotes a shortened value is
    // caught too.
    EXPECT_EQ(r.error.find("MARKER"), std::string::npos) << r.error;
  }
  for (const char* command : {"secret.get", "secret.delete"}) {
    const CommandResult r = send({{"command", command}, {"args", {{"value", marker}}}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error.find("MARKER"), std::string::npos) << r.error;
  }
  // This value passes the argument checks, so here the error comes from the store.
  store_.failure = std::string(kSecretStoreUnavailable);
  const CommandResult r = send({{"command", "secret.set"}, {"args", {{"value", marker}}}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error.find("MARKER"), std::string::npos) << r.error;
}

// A store that does not answer until the test lets it, as a keyring waiting on its unlock prompt.
class HeldSecretStore final : public SecretStore {
 public:
  SecretLookup get() override {
    std::unique_lock lock(mutex_);
    entered_ = true;
    changed_.notify_all();
    // Waiting gives up the mutex, which lets the test see entered_ and set released_. The time
    // limit keeps the commands' thread from blocking forever if a test ends without calling
    // release().
    changed_.wait_for(lock, std::chrono::minutes(1), [&] { return released_; });
    return SecretLookup{true, std::string("held key"), {}};
  }
  SecretOutcome set(std::string_view) override { return SecretOutcome{false, "not in this test"}; }
  SecretOutcome remove() override { return SecretOutcome{false, "not in this test"}; }

  // False if no get() has arrived within a minute.
  bool wait_until_entered() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::minutes(1), [&] { return entered_; });
  }
  void release() {
    {
      // The lock ends before the notify, so the woken thread does not have to wait for it.
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  // Both flags are guarded by mutex_ and share changed_; each waiter tests its own flag, so a
  // wake-up meant for the other does no harm.
  bool entered_ = false;
  bool released_ = false;
};

TEST(SecretCommandsWaitTest, AStoreThatWaitsDoesNotHoldUpTheWindow) {
  HeldSecretStore store;
  PageLoop loop;
  SecretCommands commands(store, loop);
  commands.register_commands();
  const PageLoop::Answer answer = loop.start(kOrigin, R"({"command":"secret.get","args":null})");
  // The dispatch came back while the store is still waiting, so the window's loop goes on.
  ASSERT_TRUE(store.wait_until_entered());
  // get() is still blocked, so there can be no answer yet.
  EXPECT_FALSE(answer->has_value());
  // Other commands are answered meanwhile.
  const CommandResult version = loop.send(kOrigin, R"({"command":"version"})");
  EXPECT_TRUE(version.ok) << version.error;
  // Has to come before the wait, which would otherwise sit until get() reached its own time limit.
  store.release();
  const CommandResult r = loop.wait(answer);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(value_of(r), (nlohmann::json{{"value", "held key"}}));
  commands.unregister_commands();
}

TEST(SecretCommandsRegistrationTest, OnlyWhileRegistered) {
  FakeSecretStore store;
  PageLoop loop;
  {
    SecretCommands commands(store, loop);
    commands.register_commands();
    // The fake is empty, yet this succeeds with a null value; it is the single store call counted
    // at the end.
    EXPECT_TRUE(loop.send(kOrigin, R"({"command":"secret.get"})").ok);
    commands.unregister_commands();
  }
  for (const char* name : {"secret.get", "secret.set", "secret.delete"}) {
    const CommandResult r = loop.send(kOrigin, nlohmann::json{{"command", name}}.dump());
    // After unregistering, the names are unknown to the dispatch, which is a different answer from
    // a refusal.
    EXPECT_EQ(r.error, std::string("unknown command: ") + name);
  }
  // Names near the real ones are not secret commands.
  EXPECT_FALSE(secret_command(store, "secret.list", nullptr).has_value());
  // Names are case-sensitive. An empty optional means the name is not a secret command, as opposed
  // to a command that failed.
  EXPECT_FALSE(secret_command(store, "Secret.get", nullptr).has_value());
  EXPECT_EQ(store.calls, 1);
}

}  // namespace
}  // namespace corvane
