#include "window/navigation_policy.hpp"

#include <gtest/gtest.h>

#include <string>

namespace corvane::window {
namespace {

struct PageCase {
  std::string uri;
  bool console_page;
};

class ConsolePageTest : public testing::TestWithParam<PageCase> {};

TEST_P(ConsolePageTest, OnlyTheConsoleAndItsManualsAreItsPages) {
  EXPECT_EQ(is_console_page(GetParam().uri), GetParam().console_page) << GetParam().uri;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ConsolePageTest,
    testing::Values(PageCase{"http://127.0.0.1:37175/", true}, PageCase{"http://127.0.0.1:37175/index.html", true},
                    PageCase{"http://127.0.0.1:37175/?activity=abc#top", true},
                    PageCase{"http://127.0.0.1:37175/index.html?activity=x", true},
                    PageCase{"http://127.0.0.1:37175/corvane-v1.04-user-manual.html?activity=default", true},
                    PageCase{"http://127.0.0.1:37175/corvane-v1.04-user-manual-en.html#export", true},
                    PageCase{"http://127.0.0.1:37175/corvane-v0.9.01-user-manual-en.html", true},
                    // The API, the proxy and other files of the origin are not pages of the console.
                    PageCase{"http://127.0.0.1:37175/mmdvm-proxy?url=http%3A%2F%2Fevil.example%2F", false},
                    PageCase{"http://127.0.0.1:37175/api/installation", false},
                    PageCase{"http://127.0.0.1:37175/favicon.svg", false},
                    PageCase{"http://127.0.0.1:37175/corvane-v-user-manual.html", false},
                    PageCase{"http://127.0.0.1:37175/corvane-v1.04-user-manual.html.evil", false},
                    PageCase{"http://127.0.0.1:37175/x/index.html", false},
                    PageCase{"http://127.0.0.1:37175/index.htmlx", false},
                    // Other origins, even close ones.
                    PageCase{"http://localhost:37175/", false}, PageCase{"http://127.0.0.1:37176/", false},
                    PageCase{"https://127.0.0.1:37175/", false}, PageCase{"http://127.0.0.1:37175", false},
                    PageCase{"http://127.0.0.1:37175.evil.example/", false},
                    PageCase{"http://127.0.0.1:37175@evil.example/", false}, PageCase{"", false}));

struct DecisionCase {
  std::string uri;
  bool new_window;
  bool link_clicked;
  Navigation expected;
};

class NavigationDecisionTest : public testing::TestWithParam<DecisionCase> {};

TEST_P(NavigationDecisionTest, TheWindowStaysOnTheConsole) {
  const auto& c = GetParam();
  EXPECT_EQ(decide_navigation(c.uri, c.new_window, c.link_clicked), c.expected) << c.uri;
}

INSTANTIATE_TEST_SUITE_P(
    Table, NavigationDecisionTest,
    testing::Values(
        DecisionCase{"http://127.0.0.1:37175/", false, false, Navigation::Show},
        DecisionCase{"http://127.0.0.1:37175/corvane-v1.04-user-manual.html", false, true, Navigation::Show},
        DecisionCase{"about:blank", false, false, Navigation::Show},
        // Scripts cannot take the window anywhere else.
        DecisionCase{"https://evil.example/", false, false, Navigation::Refuse},
        DecisionCase{"http://127.0.0.1:37175/mmdvm-proxy?url=http%3A%2F%2F127.0.0.1%3A9%2F", false, false,
                     Navigation::Refuse},
        DecisionCase{"http://127.0.0.1:37175/mmdvm-proxy?url=http%3A%2F%2F127.0.0.1%3A9%2F", false, true,
                     Navigation::External},
        DecisionCase{"file:///etc/passwd", false, true, Navigation::Refuse},
        // A link the operator follows out of the console opens in the desktop's browser.
        DecisionCase{"https://github.com/corvane-radio/corvane", false, true, Navigation::External},
        // New windows: web addresses to the desktop's browser, nothing else anywhere.
        DecisionCase{"https://example.org/download", true, true, Navigation::External},
        DecisionCase{"http://example.org/", true, false, Navigation::External},
        DecisionCase{"http://127.0.0.1:37175/", true, true, Navigation::External},
        DecisionCase{"file:///home/user/.ssh/id_rsa", true, true, Navigation::Refuse},
        DecisionCase{"javascript:alert(1)", true, true, Navigation::Refuse},
        DecisionCase{"data:text/html,<script>1</script>", true, true, Navigation::Refuse},
        DecisionCase{"about:blank", true, false, Navigation::Refuse},
        DecisionCase{"HTTPS://example.org/", true, true, Navigation::Refuse}));

}  // namespace
}  // namespace corvane::window
