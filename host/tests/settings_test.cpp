/*
 * Checks how environment variables and the built-in JSON become Settings and Installation, and how
 * an Installation is written out again as JSON for the console. settings_with puts a map in place
 * of the process environment, so a case depends neither on the shell nor on the case before it.
 * Several tests compare a whole Installation with built_in_installation(), which shows a change in
 * a member the test does not name.
 */
#include "settings.hpp"

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>

namespace corvane {
namespace {

// The lookup holds env by reference, and callers pass a temporary map, so Settings::from has to be
// done with it before it returns.
Settings settings_with(const std::map<std::string, std::string>& env) {
  return Settings::from([&](const char* name) -> std::optional<std::string> {
    const auto found = env.find(name);
    // Unset and set-but-empty are different answers: nullopt leaves the built-in value, while an
    // empty string replaces it and can turn a service off.
    if (found == env.end()) return std::nullopt;
    return found->second;
  });
}

TEST(InstallationDefaults, TheBuiltInFileNamesEverySettingWithItsType) {
  const auto json = nlohmann::json::parse(kInstallationDefaultsJson);
  ASSERT_TRUE(json.is_object());
  for (const char* key : {"remoteBase", "brandmeisterApiBase", "brandmeisterFeedBase", "ysfDirectoryUrl",
                          "gridServiceBase", "positionServiceBase", "downloadPage", "updatePublicKey",
                          "supportContact", "reflectorsFile"}) {
    // An assertion that stops the test, because json is const and operator[] on a const object
    // must not be given a key that is missing.
    ASSERT_TRUE(json.contains(key)) << key;
    EXPECT_TRUE(json[key].is_string()) << key;
  }
  ASSERT_TRUE(json.contains("updateHosts"));
  EXPECT_TRUE(json["updateHosts"].is_array());
  // The ten text members above and updateHosts make 11. A new setting needs its name in the list
  // and this count raised, or the test fails.
  EXPECT_EQ(json.size(), 11u) << "a member the host does not know: " << json.dump();
}

TEST(InstallationDefaults, WithoutEnvironmentTheBuiltInValuesApply) {
  const Settings s = settings_with({});
  EXPECT_FALSE(s.serve_only);
  EXPECT_EQ(s.installation, built_in_installation());
  // The public BrandMeister API is named; our own services are not configured until they exist.
  EXPECT_EQ(s.installation.brandmeister_api_base, "https://api.brandmeister.network");
  EXPECT_EQ(s.installation.remote_base, "");
  EXPECT_EQ(s.installation.grid_service_base, "");
  EXPECT_EQ(s.installation.position_service_base, "");
  EXPECT_EQ(s.installation.support_contact, "Corvane 开发组");
}

struct OverrideCase {
  std::string variable;
  std::string value;
  // A pointer to member lets one test body read and reset whichever text setting the row names.
  // update_hosts is a list and does not fit this type, so it has a test of its own.
  std::string Installation::*member;
  std::string expected;
};

class InstallationOverride : public testing::TestWithParam<OverrideCase> {};

TEST_P(InstallationOverride, TheVariableReplacesTheBuiltInValue) {
  const auto& c = GetParam();
  const Settings s = settings_with({{c.variable, c.value}});
  EXPECT_EQ(s.installation.*c.member, c.expected) << c.variable;
  // Nothing else moves.
  Installation others = s.installation;
  // Puts the overridden member back to its built-in value, after which the whole structure must
  // equal the built-in one. For CORVANE_GRID_SERVICE_BASE that leaves all but grid_service_base to
  // show a stray change.
  others.*c.member = built_in_installation().*c.member;
  EXPECT_EQ(others, built_in_installation()) << c.variable;
}

INSTANTIATE_TEST_SUITE_P(
    Table, InstallationOverride,
    testing::Values(
        OverrideCase{"CORVANE_REMOTE_BASE", "http://127.0.0.1:9000/checkin", &Installation::remote_base,
                     "http://127.0.0.1:9000/checkin"},
        // Paths are appended to bases, so a trailing slash would double.
        OverrideCase{"CORVANE_REMOTE_BASE", " http://127.0.0.1:9000/checkin// ", &Installation::remote_base,
                     "http://127.0.0.1:9000/checkin"},
        OverrideCase{"CORVANE_BRANDMEISTER_API_BASE", "http://127.0.0.1:9001", &Installation::brandmeister_api_base,
                     "http://127.0.0.1:9001"},
        // Set but empty turns the service off.
        OverrideCase{"CORVANE_BRANDMEISTER_API_BASE", "", &Installation::brandmeister_api_base, ""},
        OverrideCase{"CORVANE_BRANDMEISTER_FEED_BASE", "ws://127.0.0.1:9002/", &Installation::brandmeister_feed_base,
                     "ws://127.0.0.1:9002"},
        // Full addresses keep their slash.
        OverrideCase{"CORVANE_YSF_DIRECTORY_URL", "http://127.0.0.1:9003/list/", &Installation::ysf_directory_url,
                     "http://127.0.0.1:9003/list/"},
        OverrideCase{"CORVANE_GRID_SERVICE_BASE", "http://127.0.0.1:9004", &Installation::grid_service_base,
                     "http://127.0.0.1:9004"},
        OverrideCase{"CORVANE_POSITION_SERVICE_BASE", "http://127.0.0.1:9005", &Installation::position_service_base,
                     "http://127.0.0.1:9005"},
        OverrideCase{"CORVANE_DOWNLOAD_PAGE", "https://downloads.example/", &Installation::download_page,
                     "https://downloads.example/"},
        OverrideCase{"CORVANE_SUPPORT_CONTACT", "BG7XYZ", &Installation::support_contact, "BG7XYZ"},
        // Bytes that are not UTF-8 never reach a JSON reply.
        OverrideCase{"CORVANE_SUPPORT_CONTACT", "a\xff" "b", &Installation::support_contact, "a\xEF\xBF\xBD" "b"}));

// The parameterised cases register under Table/InstallationOverride, so plain tests can use the
// bare suite name beside them.
TEST(InstallationOverride, TheUpdateKeyIsFixedWhenBuiltAndNoVariableReplacesIt) {
  const Settings s = settings_with({{"CORVANE_UPDATE_PUBLIC_KEY", "RWQother"}});
  EXPECT_EQ(s.installation, built_in_installation());
}

TEST(InstallationOverride, UpdateHostsAreSplitAtCommasAndBlanks) {
  // A run of separators counts as one and the ends give no empty entries: the leading blank, the
  // comma with a blank, the double blank and the two closing commas leave three hosts.
  EXPECT_EQ(settings_with({{"CORVANE_UPDATE_HOSTS", " a.example, b.example  c.example,,"}}).installation.update_hosts,
            (std::vector<std::string>{"a.example", "b.example", "c.example"}));
  EXPECT_TRUE(settings_with({{"CORVANE_UPDATE_HOSTS", ""}}).installation.update_hosts.empty());
}

TEST(InstallationOverride, ServeOnlyIsReadAsBefore) {
  EXPECT_TRUE(settings_with({{"CORVANE_SERVE_ONLY", "1"}}).serve_only);
  EXPECT_TRUE(settings_with({{"CORVANE_SERVE_ONLY", " yes "}}).serve_only);
  EXPECT_FALSE(settings_with({{"CORVANE_SERVE_ONLY", "0"}}).serve_only);
}

TEST(InstallationOverride, TheUpdateDownloadLimitIsWholeSecondsWithinADay) {
  using std::chrono::seconds;
  EXPECT_EQ(settings_with({}).update_download_limit, seconds(600));
  EXPECT_EQ(settings_with({{"CORVANE_UPDATE_DOWNLOAD_LIMIT", "1800"}}).update_download_limit, seconds(1800));
  EXPECT_EQ(settings_with({{"CORVANE_UPDATE_DOWNLOAD_LIMIT", " 90 "}}).update_download_limit, seconds(90));
  // A value that does not fit falls back to the default of 600 and is not clamped: 86401 is one
  // second past a day and does not become 86400. The last one is too large for 64 bits, so an
  // overflow while reading must count as a bad value too.
  for (const char* ignored : {"", "0", "-5", "10m", "1.5", "86401", "99999999999999999999"}) {
    EXPECT_EQ(settings_with({{"CORVANE_UPDATE_DOWNLOAD_LIMIT", ignored}}).update_download_limit, seconds(600)) << ignored;
  }
}

TEST(InstallationOverride, TheUpdateStartLimitIsWholeSecondsWithinAnHour) {
  using std::chrono::seconds;
  EXPECT_EQ(settings_with({}).update_start_limit, seconds(60));
  EXPECT_EQ(settings_with({{"CORVANE_UPDATE_START_LIMIT", "2"}}).update_start_limit, seconds(2));
  // The upper bound itself is accepted; 3601 in the list below is the first value past it.
  EXPECT_EQ(settings_with({{"CORVANE_UPDATE_START_LIMIT", " 3600 "}}).update_start_limit, seconds(3600));
  // 1e3 would be 1000 and in range if read as a floating-point number, but only plain digits
  // count, so the default of 60 stays.
  for (const char* ignored : {"", "0", "-1", "5s", "3601", "1e3"}) {
    EXPECT_EQ(settings_with({{"CORVANE_UPDATE_START_LIMIT", ignored}}).update_start_limit, seconds(60)) << ignored;
  }
}

TEST(InstallationFromJson, OddMembersAreDroppedAndBadTextGivesEmptyValues) {
  // Each member is judged alone: the number 42 leaves remoteBase empty without spoiling
  // gridServiceBase, which loses its slash just as a variable would. From updateHosts the 7, the
  // empty text and the null go, and the order of the rest is kept.
  const Installation i = installation_from_json(
      R"({"remoteBase":42,"gridServiceBase":"http://g/","updateHosts":["a",7,"",null,"b"],"unknown":"x"})");
  EXPECT_EQ(i.remote_base, "");
  EXPECT_EQ(i.grid_service_base, "http://g");
  EXPECT_EQ(i.update_hosts, (std::vector<std::string>{"a", "b"}));
  // Unusable text gives an empty Installation, not the built-in one and not an exception. The next
  // case is valid JSON but not an object, and ends the same way.
  EXPECT_EQ(installation_from_json("not json"), Installation{});
  EXPECT_EQ(installation_from_json("[1,2]"), Installation{});
}

TEST(InstallationConsoleJson, CompactWithTheConsoleValuesInOrderAndNothingOfTheHostsOwn) {
  // The host's own members are filled as well, since an empty one could not show that it is left
  // out. The API base, the update key and the reflectors file path must not turn up in the text.
  Installation i;
  i.remote_base = "http://r/checkin";
  i.brandmeister_api_base = "http://host-only";
  i.brandmeister_feed_base = "wss://feed";
  i.ysf_directory_url = "http://ysf/";
  i.grid_service_base = "http://grid";
  i.position_service_base = "http://pos";
  i.download_page = "https://dl/";
  i.update_public_key = "secret-looking";
  i.support_contact = "Say \"hi\"";
  i.update_hosts = {"a", "b"};
  i.reflectors_file = "/host/only.json";
  i.reflectors.tables = {{"standIn", false}};
  i.reflectors.file = "/club.json";
  i.reflectors.problem = "not JSON";
  // Compared as text and not parsed, because parsing would hide the order of members and any added
  // blanks. reflectors.file and reflectors.problem come out together under reflectorsProblem.
  EXPECT_EQ(installation_console_json(i),
            R"({"ok":true,"remoteBase":"http://r/checkin","brandmeisterFeedBase":"wss://feed",)"
            R"("ysfDirectoryUrl":"http://ysf/","gridServiceBase":"http://grid","positionServiceBase":"http://pos",)"
            R"("downloadPage":"https://dl/","supportContact":"Say \"hi\"","updateHosts":["a","b"],)"
            R"("reflectors":{"standIn":false},"reflectorsProblem":{"file":"/club.json","problem":"not JSON"}})");
}

}  // namespace
}  // namespace corvane
