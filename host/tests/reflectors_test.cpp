#include "reflectors.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>

#include "settings.hpp"
#include "test_support.hpp"

namespace corvane {
namespace {

using testing_support::TempDir;
using testing_support::write_file;

// A sound file with one row in each table; cases below spoil one part of it.
nlohmann::json club() {
  return nlohmann::json::parse(R"({
    "ysfVerified": [{"number": "700", "name": "Club", "description": "Ours", "host": "ysf.club.test", "port": 42000,
                     "dmr2ysf": "", "dashboardUrl": "https://ysf.club.test/"}],
    "ysfFallback": [{"number": "11111", "name": "Fallback", "host": "f.club.test", "port": "42000"}],
    "dstar": [{"reflector": "xlx999", "modules": ["a", "B"], "name": "Club XLX", "url": "http://xlx.club.test/"}]
  })");
}

TEST(ReflectorTables, TheBuiltInFileMeetsTheRulesOfASuppliedOneAndIsMarkedStandIn) {
  const auto check = check_reflector_json(kReflectorDefaultsJson);
  ASSERT_TRUE(check.tables) << check.problem;
  EXPECT_EQ((*check.tables)["standIn"], true);
  EXPECT_EQ((*check.tables)["ysfVerified"].size(), 4u);
  EXPECT_EQ((*check.tables)["ysfFallback"].size(), 8u);
  EXPECT_EQ((*check.tables)["dstar"].size(), 8u);
  EXPECT_EQ(built_in_reflectors().tables, *check.tables);
  EXPECT_EQ(built_in_installation().reflectors, built_in_reflectors());
}

TEST(ReflectorTables, ASoundFileIsTakenInNormalForm) {
  const auto check = check_reflector_json(club().dump());
  ASSERT_TRUE(check.tables) << check.problem;
  const auto& t = *check.tables;
  EXPECT_EQ(t["standIn"], false);
  EXPECT_EQ(t["ysfVerified"][0]["number"], "00700");
  EXPECT_EQ(t["ysfVerified"][0]["port"], "42000");
  EXPECT_EQ(t["ysfFallback"][0]["dashboardUrl"], "");
  EXPECT_EQ(t["ysfFallback"][0]["description"], "");
  EXPECT_EQ(t["dstar"][0]["reflector"], "XLX999");
  EXPECT_EQ(t["dstar"][0]["modules"], nlohmann::ordered_json::array({"A", "B"}));
}

struct BadFile {
  const char* name;
  std::string text;
  const char* problem;  // what the message must say
};

std::string spoiled(const char* pointer, const nlohmann::json& value) {
  auto json = club();
  json[nlohmann::json::json_pointer(pointer)] = value;
  return json.dump();
}

std::string without(const char* key) {
  auto json = club();
  json.erase(key);
  return json.dump();
}

std::string doubled(const char* table) {
  auto json = club();
  json[table].push_back(json[table][0]);
  return json.dump();
}

class MalformedReflectorFile : public testing::TestWithParam<BadFile> {};

TEST_P(MalformedReflectorFile, IsRefusedWithItsProblemAndTheBuiltInTablesAreUsed) {
  const auto& c = GetParam();
  EXPECT_FALSE(check_reflector_json(c.text).tables) << c.name;

  TempDir dir;
  const auto file = dir.path() / "reflectors.json";
  write_file(file, c.text);
  const ReflectorTables loaded = load_reflectors(file.string());
  EXPECT_EQ(loaded.tables, built_in_reflectors().tables) << c.name;
  EXPECT_EQ(loaded.file, file.string());
  EXPECT_NE(loaded.problem.find(c.problem), std::string::npos) << c.name << ": " << loaded.problem;

  const std::string line = reflector_start_message(loaded);
  EXPECT_NE(line.find(file.string()), std::string::npos) << line;
  EXPECT_NE(line.find(c.problem), std::string::npos) << line;
  EXPECT_NE(line.find("built-in"), std::string::npos) << line;
  EXPECT_EQ(line.find('\n'), std::string::npos) << "one line: " << line;
}

INSTANTIATE_TEST_SUITE_P(
    Table, MalformedReflectorFile,
    testing::Values(
        BadFile{"not JSON", "{\"ysfVerified\": [", "not JSON"},
        BadFile{"empty", "", "not JSON"},
        BadFile{"a list", "[]", "must hold one JSON object"},
        BadFile{"a table missing", without("dstar"), "\"dstar\" is missing"},
        BadFile{"a table of another type", spoiled("/ysfFallback", "none"), "ysfFallback: must be a list"},
        BadFile{"an unknown member", spoiled("/dStar", nlohmann::json::array()), "unknown member \"dStar\""},
        BadFile{"an unknown member of a row", spoiled("/ysfVerified/0/dashboardURL", "http://x/"), "ysfVerified[0]: unknown member"},
        BadFile{"standIn not a boolean", spoiled("/standIn", "yes"), "standIn: must be true or false"},
        BadFile{"a row not an object", spoiled("/dstar/0", "XLX1"), "dstar[0]: must be an object"},
        BadFile{"a file address", spoiled("/dstar/0/url", "file:///etc/passwd"), "dstar[0].url: only http:// and https://"},
        BadFile{"a javascript address", spoiled("/ysfVerified/0/dashboardUrl", "javascript:alert(1)"),
                "ysfVerified[0].dashboardUrl: only http:// and https://"},
        BadFile{"an address without host", spoiled("/dstar/0/url", "http:///x"), "names no host"},
        BadFile{"an address with a user name", spoiled("/dstar/0/url", "http://me:pw@x.test/"), "user name"},
        BadFile{"an address with a blank", spoiled("/dstar/0/url", "http://x.test/a b"), "without blanks"},
        BadFile{"an over-long address", spoiled("/dstar/0/url", "http://x.test/" + std::string(600, 'a')), "longer than 500"},
        BadFile{"a verified row without dashboard", spoiled("/ysfVerified/0/dashboardUrl", ""),
                "ysfVerified[0].dashboardUrl: must not be empty"},
        BadFile{"a fallback dashboard that is not http", spoiled("/ysfFallback/0/dashboardUrl", "ftp://f/"), "only http://"},
        BadFile{"a YSF number with letters", spoiled("/ysfVerified/0/number", "YSF-1"), "number: must be 1 to 5 digits"},
        BadFile{"a port out of range", spoiled("/ysfVerified/0/port", "70000"), "port: must be 1 to 65535"},
        BadFile{"a host with a slash", spoiled("/ysfVerified/0/host", "a/b"), "host: a host name"},
        BadFile{"an empty name", spoiled("/dstar/0/name", ""), "dstar[0].name: must not be empty"},
        BadFile{"a control character", spoiled("/dstar/0/name", "a\nb"), "control character"},
        BadFile{"an over-long name", spoiled("/dstar/0/name", std::string(101, 'n')), "longer than 100"},
        BadFile{"a bad designator", spoiled("/dstar/0/reflector", "X-1"), "reflector: must be 3 to 8"},
        BadFile{"no modules", spoiled("/dstar/0/modules", nlohmann::json::array()), "modules: must be a list"},
        BadFile{"a module of two letters", spoiled("/dstar/0/modules/0", "AB"), "each module is one letter"},
        BadFile{"a module twice", spoiled("/dstar/0/modules/1", "a"), "module A is listed twice"},
        BadFile{"a YSF reflector twice", doubled("ysfVerified"), "ysfVerified[1]: reflector 00700 is listed twice"},
        BadFile{"a D-Star reflector twice", doubled("dstar"), "dstar[1]: reflector XLX999 is listed twice"}),
    [](const testing::TestParamInfo<BadFile>& info) {
      std::string name = info.param.name;
      for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      }
      return name;
    });

TEST(ReflectorFile, AFileThatCannotBeReadIsNamedWithItsReason) {
  TempDir dir;
  const auto missing = (dir.path() / "none.json").string();
  const ReflectorTables loaded = load_reflectors(missing);
  EXPECT_EQ(loaded.tables, built_in_reflectors().tables);
  EXPECT_NE(loaded.problem.find("cannot be read (No such file or directory)"), std::string::npos) << loaded.problem;
  EXPECT_NE(reflector_start_message(loaded).find(missing), std::string::npos);

  // A folder opens but does not read.
  const ReflectorTables folder = load_reflectors(dir.path().string());
  EXPECT_EQ(folder.tables, built_in_reflectors().tables);
  EXPECT_NE(folder.problem.find("cannot be read"), std::string::npos) << folder.problem;
}

TEST(ReflectorFile, AFileLargerThanTheLimitIsNotRead) {
  TempDir dir;
  const auto file = dir.path() / "big.json";
  write_file(file, std::string(kReflectorFileMaxBytes + 1, ' '));
  EXPECT_NE(load_reflectors(file.string()).problem.find("larger than"), std::string::npos);
}

TEST(ReflectorFile, TheVariableNamesTheFileThatReplacesTheBuiltInTables) {
  TempDir dir;
  const auto file = dir.path() / "club.json";
  write_file(file, club().dump());
  const Settings s = Settings::from([&](const char* name) -> std::optional<std::string> {
    if (std::string(name) == "CORVANE_REFLECTORS_FILE") return file.string();
    return std::nullopt;
  });
  EXPECT_EQ(s.installation.reflectors_file, file.string());
  EXPECT_EQ(s.installation.reflectors.problem, "");
  EXPECT_EQ(s.installation.reflectors.tables, *check_reflector_json(club().dump()).tables);
  EXPECT_EQ(reflector_start_message(s.installation.reflectors), "");

  // The console gets the file's tables, and no problem.
  const auto reply = nlohmann::json::parse(installation_console_json(s.installation));
  EXPECT_EQ(reply["reflectors"]["dstar"][0]["reflector"], "XLX999");
  EXPECT_TRUE(reply["reflectorsProblem"].is_null());
  EXPECT_FALSE(reply.contains("reflectorsFile")) << "the host's own setting stays out";
}

TEST(ReflectorFile, TheConsoleIsToldWhichFileWasNotUsedAndWhy) {
  const Settings s = Settings::from([](const char* name) -> std::optional<std::string> {
    if (std::string(name) == "CORVANE_REFLECTORS_FILE") return std::string("/nonexistent/club.json");
    return std::nullopt;
  });
  const auto reply = nlohmann::json::parse(installation_console_json(s.installation));
  EXPECT_EQ(reply["reflectors"], nlohmann::json::parse(built_in_reflectors().tables.dump()));
  EXPECT_EQ(reply["reflectorsProblem"]["file"], "/nonexistent/club.json");
  EXPECT_NE(reply["reflectorsProblem"]["problem"].get<std::string>().find("cannot be read"), std::string::npos);
}

TEST(ReflectorFile, WithoutTheVariableTheBuiltInTablesApplyAndNothingIsSaid) {
  const Settings s = Settings::from([](const char*) -> std::optional<std::string> { return std::nullopt; });
  EXPECT_EQ(s.installation.reflectors, built_in_reflectors());
  EXPECT_EQ(reflector_start_message(s.installation.reflectors), "");
}

}  // namespace
}  // namespace corvane
