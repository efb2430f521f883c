#include "update/desktop_proxy.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include <map>

namespace corvane::update {
namespace {

using ProxyKind = ProxyChoice::Kind;

VariableLookup with(std::map<std::string, std::string> set) {
  return [set = std::move(set)](const char* name) -> std::optional<std::string> {
    const auto found = set.find(name);
    return found == set.end() ? std::nullopt : std::optional(found->second);
  };
}

struct VariableCase {
  const char* url;
  std::map<std::string, std::string> set;
  bool applies;
};

class ProxyVariable : public testing::TestWithParam<VariableCase> {};

TEST_P(ProxyVariable, AppliesToItsScheme) {
  EXPECT_EQ(proxy_variable_set(GetParam().url, with(GetParam().set)), GetParam().applies);
}

INSTANTIATE_TEST_SUITE_P(
    Variables, ProxyVariable,
    testing::Values(VariableCase{"https://u.example/p", {}, false},
                    VariableCase{"https://u.example/p", {{"https_proxy", "http://p:3128"}}, true},
                    VariableCase{"https://u.example/p", {{"HTTPS_PROXY", "http://p:3128"}}, true},
                    VariableCase{"HTTPS://u.example/p", {{"https_proxy", "http://p:3128"}}, true},
                    VariableCase{"https://u.example/p", {{"http_proxy", "http://p:3128"}}, false},
                    VariableCase{"https://u.example/p", {{"all_proxy", "socks5://p:1080"}}, true},
                    VariableCase{"https://u.example/p", {{"ALL_PROXY", "socks5://p:1080"}}, true},
                    VariableCase{"https://u.example/p", {{"https_proxy", ""}}, false},
                    VariableCase{"http://127.0.0.1:8/p", {{"http_proxy", "http://p:3128"}}, true},
                    // libcurl does not read HTTP_PROXY (a CGI request can set it), so neither does the choice.
                    VariableCase{"http://127.0.0.1:8/p", {{"HTTP_PROXY", "http://p:3128"}}, false},
                    VariableCase{"http://127.0.0.1:8/p", {{"https_proxy", "http://p:3128"}}, false}));

struct ChoiceCase {
  const char* name;
  const char* url;
  bool variable;
  std::vector<std::string> desktop;
  ProxyChoice choice;
};
void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }

class ProxyChoiceTest : public testing::TestWithParam<ChoiceCase> {};

TEST_P(ProxyChoiceTest, Chooses) {
  const ChoiceCase& c = GetParam();
  EXPECT_EQ(choose_proxy(c.url, c.variable, c.desktop), c.choice);
}

const ProxyChoice kVariables{ProxyKind::Variables, ""};
const ProxyChoice kDirect{ProxyKind::Given, ""};

INSTANTIATE_TEST_SUITE_P(
    Choices, ProxyChoiceTest,
    testing::Values(
        ChoiceCase{"a variable decides over the desktop", "https://u.example/p", true, {"http://desk:3128"}, kVariables},
        ChoiceCase{"the desktop's manual proxy", "https://u.example/p", false, {"http://desk:3128"},
                   ProxyChoice{ProxyKind::Given, "http://desk:3128"}},
        ChoiceCase{"the desktop says direct", "https://u.example/p", false, {"direct://"}, kDirect},
        ChoiceCase{"nothing from the desktop", "https://u.example/p", false, {}, kDirect},
        ChoiceCase{"plain socks is SOCKS 5", "https://u.example/p", false, {"socks://desk:1080"},
                   ProxyChoice{ProxyKind::Given, "socks5://desk:1080"}},
        ChoiceCase{"socks4a as given", "https://u.example/p", false, {"socks4a://desk:1080"},
                   ProxyChoice{ProxyKind::Given, "socks4a://desk:1080"}},
        ChoiceCase{"the first usable one, in the desktop's order", "https://u.example/p", false,
                   {"ftp://desk:21", "https://first:443", "http://second:3128"}, ProxyChoice{ProxyKind::Given, "https://first:443"}},
        ChoiceCase{"direct before a proxy", "https://u.example/p", false, {"direct://", "http://desk:3128"}, kDirect},
        ChoiceCase{"credentials are kept in the address", "https://u.example/p", false, {"http://op:secret@desk:3128"},
                   ProxyChoice{ProxyKind::Given, "http://op:secret@desk:3128"}},
        ChoiceCase{"loopback is always direct", "http://127.0.0.1:8080/p", false, {"http://desk:3128"}, kDirect},
        ChoiceCase{"localhost is always direct", "https://localhost/p", false, {"http://desk:3128"}, kDirect},
        ChoiceCase{"loopback with a variable: the variables", "http://127.0.0.1:8080/p", true, {}, kVariables},
        ChoiceCase{"IPv6 loopback", "http://[::1]:8080/p", false, {"http://desk:3128"}, kDirect},
        ChoiceCase{"a host that only starts like loopback", "https://127.example/p", false, {"http://desk:3128"},
                   ProxyChoice{ProxyKind::Given, "http://desk:3128"}},
        ChoiceCase{"credentials before a loopback host", "https://u:p@127.0.0.1/p", false, {"http://desk:3128"}, kDirect}),
    [](const auto& info) {
      std::string name;
      for (const char c : std::string(info.param.name)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

// GNOME's settings as GIO hands them on. Run in a fresh process of the test program (the settings
// backend is chosen once per process), with settings in memory only and no proxy variable.
TEST(DesktopProxySettings, GnomesManualProxyIsChosenAndItsDirectModeMeansNone) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto in_gnome = [] {
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
    ::setenv("XDG_CURRENT_DESKTOP", "GNOME", 1);
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
      ::unsetenv(name);
    }
    GSettings* proxy = g_settings_new("org.gnome.system.proxy");
    GSettings* https = g_settings_new("org.gnome.system.proxy.https");
    g_settings_set_string(proxy, "mode", "manual");
    g_settings_set_string(https, "host", "proxy.corvane.test");
    g_settings_set_int(https, "port", 3128);
    const ProxyChoice manual = proxy_for("https://updates.corvane.test/updates/latest.json");
    const ProxyChoice local = proxy_for("https://127.0.0.1:8443/p.tar.gz");
    g_settings_set_string(proxy, "mode", "none");
    const ProxyChoice none = proxy_for("https://updates.corvane.test/updates/latest.json");
    std::fprintf(stderr, "manual=%d:%s local=%d:%s none=%d:%s\n", static_cast<int>(manual.kind), manual.proxy.c_str(),
                 static_cast<int>(local.kind), local.proxy.c_str(), static_cast<int>(none.kind), none.proxy.c_str());
    std::exit(0);
  };
  EXPECT_EXIT(in_gnome(), testing::ExitedWithCode(0), "manual=1:http://proxy.corvane.test:3128 local=1: none=1:\n");
}

}  // namespace
}  // namespace corvane::update
