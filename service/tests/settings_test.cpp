// Settings from the environment: defaults, every variable read, and bad values named.
#include <gtest/gtest.h>

#include <map>

#include "settings.hpp"

namespace corvane::service {
namespace {

// Feeds Settings::from a lookup over a map in place of the process environment, so tests neither
// change nor depend on the variables of the machine they run on. A name missing from the map gives
// nullopt, which makes the setting keep its default. The tests go through the defaults, then a
// full set of good values, then bad values one at a time, each of which must throw an
// invalid_argument that names its variable.
Settings from(const std::map<std::string, std::string>& env) {
  return Settings::from([&](const char* name) -> std::optional<std::string> {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  });
}

TEST(SettingsTest, DefaultsServeOneMachineWithSqlite) {
  const Settings s = from({});
  EXPECT_EQ(s.listen_address, "127.0.0.1");
  EXPECT_EQ(s.port, 37180);
  EXPECT_EQ(s.database, "sqlite:corvane-service.db");
  EXPECT_EQ(s.base_path, "");
  EXPECT_TRUE(s.dashboard_allow.empty());
  // A rate of 0 would turn the limit off, so the default has to be above it.
  EXPECT_GT(s.rate_per_second, 0);
}

TEST(SettingsTest, ReadsEveryVariable) {
  const Settings s = from({{"CORVANE_SERVICE_LISTEN", "0.0.0.0"},
                           {"CORVANE_SERVICE_PORT", "8080"},
                           {"CORVANE_SERVICE_DATABASE", "postgresql://club@db/corvane"},
                           {"CORVANE_SERVICE_BASE_PATH", "/checkin/"},
                           {"CORVANE_SERVICE_MANIFESTS", "/srv/manifests"},
                           {"CORVANE_SERVICE_ALLOWED_ORIGINS", "http://127.0.0.1:37175, https://club.example"},
                           {"CORVANE_SERVICE_MAX_BODY_BYTES", "2048"},
                           {"CORVANE_SERVICE_RATE_PER_SECOND", "0.5"},
                           {"CORVANE_SERVICE_RATE_BURST", "10"},
                           {"CORVANE_SERVICE_TRUST_FORWARDED", "1"},
                           {"CORVANE_SERVICE_THREADS", "16"},
                           {"CORVANE_SERVICE_DB_CONNECTIONS", "4"},
                           {"CORVANE_SERVICE_DASHBOARD_CACHE_SECONDS", "2.5"},
                           {"CORVANE_SERVICE_DASHBOARD_TIMEOUT_SECONDS", "3"},
                           {"CORVANE_SERVICE_DASHBOARD_ALLOW", "127.0.0.1,10.0.0.0/8"}});
  EXPECT_EQ(s.listen_address, "0.0.0.0");
  EXPECT_EQ(s.port, 8080);
  EXPECT_EQ(s.database, "postgresql://club@db/corvane");
  // The trailing slash is dropped, so that appending a path such as /api/health does not give a
  // double slash.
  EXPECT_EQ(s.base_path, "/checkin");
  EXPECT_EQ(s.manifests_dir, "/srv/manifests");
  // The list is split at commas, and the blank after the comma does not become part of the second
  // origin.
  EXPECT_EQ(s.allowed_origins, (std::vector<std::string>{"http://127.0.0.1:37175", "https://club.example"}));
  EXPECT_EQ(s.max_body_bytes, 2048u);
  EXPECT_DOUBLE_EQ(s.rate_per_second, 0.5);
  EXPECT_DOUBLE_EQ(s.rate_burst, 10);
  EXPECT_TRUE(s.trust_forwarded_for);
  EXPECT_EQ(s.threads, 16u);
  EXPECT_EQ(s.database_connections, 4u);
  EXPECT_DOUBLE_EQ(s.dashboard_cache_seconds, 2.5);
  EXPECT_DOUBLE_EQ(s.dashboard_timeout_seconds, 3);
  EXPECT_EQ(s.dashboard_allow, (std::vector<std::string>{"127.0.0.1", "10.0.0.0/8"}));
}

struct BadValue {
  const char* name;
  const char* value;
};

class SettingsBadValueTest : public testing::TestWithParam<BadValue> {};

TEST_P(SettingsBadValueTest, IsRefusedNamingTheVariable) {
  const auto [name, value] = GetParam();
  // A try block is used instead of EXPECT_THROW because the message is checked too. FAIL returns
  // from the test and does not throw, so the handler below cannot swallow it. An exception of
  // another type passes the handler by, and gtest reports it as a failure.
  try {
    from({{name, value}});
    FAIL() << name << "=" << value << " was accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find(name), std::string::npos) << e.what();
  }
}

// Each entry breaks one rule: 70000 is above the highest port, 65535; 80x has text after the
// number; checkin lacks the leading slash; /a b contains a blank. A timeout of 0 is refused,
// although a rate of 0 is a valid setting.
INSTANTIATE_TEST_SUITE_P(Values, SettingsBadValueTest,
                         testing::Values(BadValue{"CORVANE_SERVICE_PORT", "70000"},
                                         BadValue{"CORVANE_SERVICE_PORT", "80x"},
                                         BadValue{"CORVANE_SERVICE_DATABASE", "mysql://db"},
                                         BadValue{"CORVANE_SERVICE_BASE_PATH", "checkin"},
                                         BadValue{"CORVANE_SERVICE_BASE_PATH", "/a b"},
                                         BadValue{"CORVANE_SERVICE_MAX_BODY_BYTES", "10"},
                                         BadValue{"CORVANE_SERVICE_RATE_PER_SECOND", "-1"},
                                         BadValue{"CORVANE_SERVICE_TRUST_FORWARDED", "maybe"},
                                         BadValue{"CORVANE_SERVICE_DASHBOARD_TIMEOUT_SECONDS", "0"}));

}  // namespace
}  // namespace corvane::service
