/*
 * Pins down who may use the command channel, what it answers to bad messages and how a version is
 * written for display. The tests call the functions directly, with an origin and a JSON text, so
 * no window or page is needed.
 */
#include "commands/command_channel.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace corvane {
namespace {

TEST(CommandChannelTest, VersionIsAnsweredForTheConsoleOrigin) {
  const CommandResult r = handle_command("http://127.0.0.1:37175", R"({"command":"version","args":null})");
  ASSERT_TRUE(r.ok) << r.error;
  const auto value = nlohmann::json::parse(r.value_json);
  // Both forms are written out, so a change of the program's version has to be made here too.
  EXPECT_EQ(value.at("version"), "1.4.3");
  EXPECT_EQ(value.at("display"), "V1.04.03");
}

class ForeignOriginTest : public testing::TestWithParam<std::string> {};

// The command itself is valid, so only the origin can cause the refusal. The origin must match
// exactly: another port or scheme, a closing slash or capital letters are enough to fail.
TEST_P(ForeignOriginTest, IsRefused) {
  const CommandResult r = handle_command(GetParam(), R"({"command":"version"})");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value_json, "");
  EXPECT_NE(r.error.find("refused"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Origins, ForeignOriginTest,
                         testing::Values("http://localhost:37175", "http://127.0.0.1:37176", "https://127.0.0.1:37175",
                                         "http://evil.example", "null", "", "http://127.0.0.1:37175/",
                                         "HTTP://127.0.0.1:37175"));

TEST(CommandChannelTest, MalformedAndUnknownCommandsGiveErrors) {
  // Unparsable text, JSON that is not an object, and a missing or non-string command all share one
  // error text.
  for (const char* message : {"", "[]", "\"version\"", "{}", R"({"command":7})", "{"}) {
    const CommandResult r = handle_command("http://127.0.0.1:37175", message);
    EXPECT_FALSE(r.ok) << message;
    EXPECT_EQ(r.error, "invalid command message") << message;
  }
  const CommandResult unknown = handle_command("http://127.0.0.1:37175", R"({"command":"format-disk"})");
  EXPECT_FALSE(unknown.ok);
  EXPECT_EQ(unknown.error, "unknown command: format-disk");
}

TEST(DisplayVersionTest, PadsMinorAndPatchToTwoDigits) {
  EXPECT_EQ(display_version("1.4.3"), "V1.04.03");
  EXPECT_EQ(display_version("1.10.12"), "V1.10.12");
  EXPECT_EQ(display_version("0.9.1"), "V0.09.01");
  // With no minor or patch part there is nothing to pad.
  EXPECT_EQ(display_version("2"), "V2");
}

}  // namespace
}  // namespace corvane
