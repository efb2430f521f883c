// Closing the real window right after typing, a page that never answers, a kill: what the
// operator typed is there after a restart, read back through an ADIF export of the console.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "../integration/host_process.hpp"
#include "../test_support.hpp"
#include "page_server.hpp"
#include "window_fixture.hpp"
#include "x_tools.hpp"

namespace corvane::window_tests {
namespace {

constexpr int kWidth = 1440;
constexpr int kHeight = 920;
constexpr const char* kCallsignField = "form.entry-form input[data-field=callsign]";
constexpr const char* kAdifButton = "[data-action=export-adif]";

struct Point {
  int x = 0;
  int y = 0;
};

class CloseTest : public WindowFixture {
 protected:
  void SetUp() override {
    WindowFixture::SetUp();
    fs::create_directories(home() / "Downloads");
  }

  // The window once the console has painted in it.
  unsigned long console_window(HostProcess& host) {
    const auto window = wait_for_main_window(host.pid());
    if (!window) throw std::runtime_error("no window titled Corvane: " + host.error_output());
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (screenshot_colours(*window, (tmp_.path() / "window.png").string()) < 64) {
      if (std::chrono::steady_clock::now() > deadline) {
        throw std::runtime_error("the console never painted: " + host.error_output());
      }
      std::this_thread::sleep_for(200ms);
    }
    return *window;
  }

  // Where Chromium lays out an element of the same console at the window's size.
  Point centre_of(const std::string& selector) {
    if (boxes_.is_null()) {
      const std::string script = std::string(CORVANE_SOURCE_DIR) + "/host/tests/window/element_boxes.mjs";
      const auto out = run_x("node '" + script + "' " + std::to_string(kWidth) + " " + std::to_string(kHeight) +
                             " '" + kCallsignField + "' '" + kAdifButton + "'");
      boxes_ = json::parse(out.out, nullptr, false);
      if (boxes_.is_discarded()) throw std::runtime_error("no element boxes: " + out.out);
    }
    const json& b = boxes_.at(selector);
    return {static_cast<int>(b.at("x").get<double>() + b.at("width").get<double>() / 2),
            static_cast<int>(b.at("y").get<double>() + b.at("height").get<double>() / 2)};
  }

  static void click(unsigned long window, Point p) {
    const std::string id = std::to_string(window);
    run_x("xdotool windowfocus --sync " + id);
    run_x("xdotool mousemove --window " + id + " " + std::to_string(p.x) + " " + std::to_string(p.y) + " click 1");
  }

  // Types each callsign and Enter at an operator's pace into the callsign field.
  void check_in(unsigned long window, const std::vector<std::string>& callsigns) {
    click(window, centre_of(kCallsignField));
    for (std::size_t i = 0; i < callsigns.size(); ++i) {
      if (i > 0) std::this_thread::sleep_for(400ms);
      run_x("xdotool type --delay 60 " + callsigns[i]);
      run_x("xdotool key Return");
    }
  }

  // Exports ADIF through the console's button and the save dialog; the file's text.
  std::string export_adif(HostProcess& host, unsigned long window) {
    click(window, centre_of(kAdifButton));
    const auto dialog = wait_for_window(host.pid(), [&](unsigned long id) { return id != window; });
    if (!dialog) throw std::runtime_error("no save dialog appeared");
    // The chooser may not take keys until it has settled: press Return again while it stays open.
    // The limit only ends a failing run; a loaded machine can take tens of seconds to draw the chooser.
    const auto deadline = std::chrono::steady_clock::now() + 90s;
    auto next_press = std::chrono::steady_clock::now() + 1s;
    while (std::chrono::steady_clock::now() < deadline) {
      for (const auto& entry : fs::recursive_directory_iterator(home() / "Downloads")) {
        if (entry.path().extension() == ".adi") return read_file(entry.path());  // renamed into place whole
      }
      if (std::chrono::steady_clock::now() >= next_press) {
        const auto open = visible_windows_of(host.pid());
        if (std::find(open.begin(), open.end(), *dialog) != open.end()) {
          run_x("xdotool windowfocus --sync " + std::to_string(*dialog));
          run_x("xdotool key --clearmodifiers Return");
        }
        next_press = std::chrono::steady_clock::now() + 2s;
      }
      std::this_thread::sleep_for(100ms);
    }
    // What was on screen and on disk, for whoever reads the failure.
    std::string seen = "no ADIF file was written; windows:";
    for (const unsigned long id : visible_windows_of(host.pid())) seen += " '" + window_name(id) + "'";
    seen += "; files:";
    for (const auto& entry : fs::recursive_directory_iterator(home() / "Downloads")) seen += " " + entry.path().string();
    throw std::runtime_error(seen + "; " + host.error_output());
  }

  // Serial and callsign of every contact of an ADIF file.
  static std::vector<std::pair<std::string, std::string>> contacts(const std::string& adif) {
    std::vector<std::pair<std::string, std::string>> out;
    const std::regex call(R"(<CALL:\d+>([A-Z0-9/]+))");
    const std::regex serial(R"(<APP_CORVANE_LOGID:\d+>(\d+))");
    std::size_t start = adif.find("<EOH>");
    while (start != std::string::npos) {
      const std::size_t end = adif.find("<EOR>", start);
      if (end == std::string::npos) break;
      const std::string record = adif.substr(start, end - start);
      std::smatch c, s;
      if (std::regex_search(record, c, call) && std::regex_search(record, s, serial)) out.emplace_back(s[1], c[1]);
      start = end + 5;
    }
    return out;
  }

  template <typename End>
  void session(const std::vector<std::string>& callsigns, End end);
  std::vector<std::pair<std::string, std::string>> exported();

  json boxes_;
  std::string sessions_output_;  // what the ended sessions said, for a failure's message
};

using Contacts = std::vector<std::pair<std::string, std::string>>;

// Types into a fresh start of the program and ends it with `end` right after the last Enter.
template <typename End>
void CloseTest::session(const std::vector<std::string>& callsigns, End end) {
  HostProcess host(window_options());
  const unsigned long window = console_window(host);
  check_in(window, callsigns);
  end(host, window);
  ASSERT_TRUE(host.exited_within(10s)) << "still running: " << host.error_output();
  sessions_output_ += host.error_output();
}

// What the console holds after a fresh start, read back through its ADIF export.
Contacts CloseTest::exported() {
  HostProcess host(window_options());
  return contacts(export_adif(host, console_window(host)));
}

TEST_F(CloseTest, ClosingRightAfterTheLastEnterKeepsEveryCheckIn) {
  const auto close_at_once = [](HostProcess& host, unsigned long window) {
    request_close(window);
    ASSERT_TRUE(host.exited_within(10s));
    EXPECT_TRUE(WIFEXITED(host.exit_status()) && WEXITSTATUS(host.exit_status()) == 0);
  };
  session({"BG4AAA", "BG4BBB", "BG4CCC"}, close_at_once);
  // After the restart the next check-in takes serial 4.
  session({"BG4DDD"}, close_at_once);
  const Contacts expected = {{"1", "BG4AAA"}, {"2", "BG4BBB"}, {"3", "BG4CCC"}, {"4", "BG4DDD"}};
  EXPECT_EQ(exported(), expected) << sessions_output_;
}

TEST_F(CloseTest, TerminationSignalsCloseTheWindowTheSameWay) {
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    fs::remove_all(home());
    fs::create_directories(home() / "Downloads");
    session({"BG4AAA"}, [&](HostProcess& host, unsigned long) {
      ::kill(host.pid(), signal);
      ASSERT_TRUE(host.exited_within(10s));
      EXPECT_TRUE(WIFEXITED(host.exit_status()) && WEXITSTATUS(host.exit_status()) == 0);
    });
    EXPECT_EQ(exported(), (Contacts{{"1", "BG4AAA"}}));
  }
}

TEST_F(CloseTest, AKillASecondAfterEnterLosesNothing) {
  session({"BG4AAA"}, [](HostProcess& host, unsigned long) {
    std::this_thread::sleep_for(1s);
    ::kill(host.pid(), SIGKILL);
    ASSERT_TRUE(host.exited_within(10s));
  });
  // The view's helper processes see their parent gone and end; wait until they have.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (run_x("pgrep -f 'WebKit(Web|Network)Process' >/dev/null && echo running").out.find("running") !=
             std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(exported(), (Contacts{{"1", "BG4AAA"}}));
}

TEST_F(CloseTest, APageThatNeverAnswersKeepsTheWindowOpenTwoSecondsAtMost) {
  PageServer server({});
  // A page of the console's origin that takes the request and never says it has written.
  write_file(work() / "dist" / "index.html",
             "<!doctype html><html><head><meta charset=\"utf-8\"><title>hung</title><script src=\"config.js\"></script>"
             "<script src=\"hung.js\"></script></head><body style=\"background:#a26\"><h1>hung</h1></body></html>");
  write_file(work() / "dist" / "config.js", "window.PROBE = " + json{{"reportBase", server.origin()}}.dump() + ";");
  write_file(work() / "dist" / "hung.js", R"JS(
window.addEventListener('corvane-host-write-pending', (event) => event.preventDefault());
fetch(window.PROBE.reportBase + '/report/listening', { method: 'POST', mode: 'no-cors', body: '1' });
)JS");
  HostProcess host(window_options());
  const auto window = wait_for_main_window(host.pid());
  ASSERT_TRUE(window.has_value()) << host.error_output();
  ASSERT_TRUE(server.report("listening", 60s).has_value()) << "the page never loaded";

  const auto asked = std::chrono::steady_clock::now();
  request_close(*window);
  ASSERT_TRUE(host.exited_within(6s)) << "a hung page kept the window open";
  const auto waited = std::chrono::steady_clock::now() - asked;
  EXPECT_GE(waited, 1900ms) << "the window did not wait for the page";
  EXPECT_TRUE(WIFEXITED(host.exit_status()) && WEXITSTATUS(host.exit_status()) == 0);
  EXPECT_NE(host.error_output().find("did not confirm its writes"), std::string::npos) << host.error_output();
}

// A page of the console's origin that spends `key_ms` on each key press, keeps the callsigns
// entered with Enter, and reports them when asked to write (after `write_ms`, or never when
// negative).
void write_slow_key_page(const fs::path& dist, const PageServer& server, int key_ms, int write_ms) {
  write_file(dist / "index.html",
             "<!doctype html><html><head><meta charset=\"utf-8\"><title>slow keys</title>"
             "<script src=\"config.js\"></script><script src=\"slow.js\"></script></head>"
             "<body style=\"background:#2a6\"><input id=\"call\" autofocus></body></html>");
  write_file(dist / "config.js", "window.PROBE = " +
                                     json{{"reportBase", server.origin()}, {"keyMs", key_ms}, {"writeMs", write_ms}}.dump() +
                                     ";");
  write_file(dist / "slow.js", R"JS(
const report = (name, body) => fetch(window.PROBE.reportBase + '/report/' + name, { method: 'POST', mode: 'no-cors', body });
let entered = [];
window.addEventListener('keydown', (event) => {
  const until = performance.now() + window.PROBE.keyMs;
  while (performance.now() < until) {}
  if (event.key === 'Enter') {
    entered.push(document.getElementById('call').value);
    document.getElementById('call').value = '';
  }
});
window.addEventListener('corvane-host-write-pending', (event) => {
  event.preventDefault();
  if (window.PROBE.writeMs < 0) return;
  const text = JSON.stringify(entered);
  setTimeout(() => report('written', text).finally(() => window.dispatchEvent(new Event('corvane-host-written'))),
             window.PROBE.writeMs);
});
window.addEventListener('load', () => report('listening', '1'));
)JS");
}

// Focuses the page's field and types `keys` then Enter as an operator would, `delay_ms` apart.
void type_into_the_page(unsigned long window, const std::string& keys, int delay_ms) {
  run_x("xdotool windowfocus --sync " + std::to_string(window));
  run_x("xdotool mousemove --window " + std::to_string(window) + " 40 15 click 1");
  run_x("xdotool type --delay " + std::to_string(delay_ms) + " " + keys);
  run_x("xdotool key Return");
}

// A page slow to handle each key makes the keys typed before a close queue up in the window, where
// the close request could overtake them: the page must have every key before it is asked to write.
// Typed as an operator would, in one burst of the same key (whose presses the display can give the
// same time stamp), and into a page so slow that the keys still arrive well past the first second
// of the close: it keeps getting them as long as they keep coming.
TEST_F(CloseTest, TheWriteRequestComesAfterEveryKeyTypedBeforeTheClose) {
  struct Typing {
    const char* keys;
    int delay_ms;
    int key_ms;
  };
  for (const Typing typing : {Typing{"bg4aaa", 20, 25}, Typing{"bg4cccccc", 0, 25}, Typing{"bg4dddddd", 0, 250}}) {
    SCOPED_TRACE(typing.keys);
    PageServer server({});
    write_slow_key_page(work() / "dist", server, typing.key_ms, 0);
    HostProcess host(window_options());
    const auto window = wait_for_main_window(host.pid());
    ASSERT_TRUE(window.has_value()) << host.error_output();
    ASSERT_TRUE(server.report("listening", 60s).has_value()) << "the page never loaded";
    type_into_the_page(*window, typing.keys, typing.delay_ms);
    request_close(*window);
    ASSERT_TRUE(host.exited_within(10s)) << host.error_output();
    const auto written = server.report("written", 0s);
    ASSERT_TRUE(written.has_value()) << "the page was not asked to write: " << host.error_output();
    EXPECT_EQ(json::parse(*written), json::array({typing.keys})) << host.error_output();
  }
}

// A page that keeps taking keys but never says it has written holds the window a few seconds at
// most, and the program says it closed without the page's word.
TEST_F(CloseTest, APageStillTakingKeysKeepsTheWindowOpenFiveSecondsAtMost) {
  PageServer server({});
  write_slow_key_page(work() / "dist", server, 400, -1);
  HostProcess host(window_options());
  const auto window = wait_for_main_window(host.pid());
  ASSERT_TRUE(window.has_value()) << host.error_output();
  ASSERT_TRUE(server.report("listening", 60s).has_value()) << "the page never loaded";
  // Twenty keys at 400 ms each: eight seconds of handling, more than the window may wait.
  type_into_the_page(*window, "bg4eeeeeeeeeeeeeeee", 0);
  const auto asked = std::chrono::steady_clock::now();
  request_close(*window);
  ASSERT_TRUE(host.exited_within(12s)) << "a page taking keys kept the window open";
  const auto waited = std::chrono::steady_clock::now() - asked;
  EXPECT_GE(waited, 2500ms) << "the window did not wait for the keys still arriving";
  EXPECT_LE(waited, 7s) << host.error_output();
  EXPECT_TRUE(WIFEXITED(host.exit_status()) && WEXITSTATUS(host.exit_status()) == 0);
  EXPECT_NE(host.error_output().find("did not confirm its writes within 5000 ms"), std::string::npos)
      << host.error_output();
}

}  // namespace
}  // namespace corvane::window_tests
