// The window shows the console and nothing else: frames and fetched pages get no host bridge, the
// page cannot take the window elsewhere, and links that open a new window go to the desktop's
// browser. The desktop's handler for web addresses is, in this test's home, a recorder registered
// the way desktops register a browser (an XDG default application).
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <sstream>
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

// The probe console: reports its own bridge, then from a frame of its own page and from a frame of
// a proxied page, tries to leave the console, and finally offers a link to a new window.
const char* kConsoleProbe = R"JS(
const cfg = window.PROBE;
const report = (name, value) =>
  fetch(cfg.reportBase + '/report/' + name, { method: 'POST', mode: 'no-cors', body: JSON.stringify(value) });
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const bridge = () => typeof window.corvaneHost !== 'undefined';
const framed = (src) => new Promise((resolve) => {
  const frame = document.createElement('iframe');
  frame.src = src;
  frame.addEventListener('load', () => resolve(frame), { once: true });
  document.body.appendChild(frame);
  setTimeout(() => resolve(frame), 5000);
});
const probeFrame = (frame) => {
  try { return typeof frame.contentWindow.corvaneHost === 'undefined' ? 'absent' : 'present'; }
  catch (e) { return 'blocked'; }
};
if (window !== window.top) {
  report('frame', { bridge: bridge(), handler: !!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.corvane) });
} else {
  addEventListener('pagehide', () => navigator.sendBeacon(cfg.reportBase + '/report/left', location.href));
  (async () => {
    await report('top', { bridge: bridge(), version: bridge() ? await window.corvaneHost.invoke('version') : null });
    const own = await framed('/index.html?framed=1');
    const proxied = await framed('/mmdvm-proxy?url=' + encodeURIComponent(cfg.evil));
    await report('frames', { own: probeFrame(own), proxied: probeFrame(proxied) });
    // Every way out of the console is refused; the page is still here afterwards.
    for (const target of cfg.away) {
      location.href = target;
      await sleep(1500);
    }
    await report('stayed', { href: location.href });
    const link = document.createElement('a');
    link.href = cfg.download;
    link.target = '_blank';
    link.rel = 'noopener noreferrer';
    link.textContent = 'download';
    link.style.cssText = 'position:fixed;inset:0;display:block;background:#36c;font-size:80px';
    link.addEventListener('click', () => {
      window.open(cfg.opened, '_blank');
      setTimeout(() => report('after-click', { href: location.href, bridge: bridge() }), 1500);
    });
    document.body.appendChild(link);
    await report('link', true);
  })();
}
)JS";

// A page of elsewhere that says so if it ever runs in the window, wherever it was loaded from.
std::string evil_page(const std::string& report_base) {
  return "<!doctype html><html><body><script>"
         "fetch('" + report_base + "/report/evil-ran',{method:'POST',mode:'no-cors',body:JSON.stringify("
         "{origin:location.origin,bridge:typeof window.corvaneHost!=='undefined'})});"
         "</script>evil</body></html>";
}

class NavigationTest : public WindowFixture {
 protected:
  void SetUp() override {
    WindowFixture::SetUp();
    // The recorder takes the place of the desktop's browser for http and https.
    const fs::path recorder = tmp_.path() / "record-uri.sh";
    write_file(recorder, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened_file().string() + "'\n");
    ::chmod(recorder.c_str(), 0755);
    write_file(home() / ".local" / "share" / "applications" / "corvane-test-recorder.desktop",
               "[Desktop Entry]\nType=Application\nName=URI recorder\nExec=" + recorder.string() +
                   " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n");
    write_file(home() / ".config" / "mimeapps.list",
               "[Default Applications]\nx-scheme-handler/http=corvane-test-recorder.desktop\n"
               "x-scheme-handler/https=corvane-test-recorder.desktop\n");
  }

  fs::path opened_file() const { return tmp_.path() / "opened.txt"; }

  std::string opened() const { return fs::exists(opened_file()) ? read_file(opened_file()) : std::string(); }

  HostProcess::Options options() const {
    auto o = window_options();
    o.unset.push_back("XDG_CONFIG_HOME");
    o.unset.push_back("GTK_USE_PORTAL");
    return o;
  }
};

TEST_F(NavigationTest, BridgeOnlyInTheTopConsolePageAndNewWindowsGoToTheDesktop) {
  PageServer server({});
  PageServer elsewhere({{"/evil.html", {"text/html; charset=utf-8", evil_page(server.origin())}}});
  const std::string evil = elsewhere.origin() + "/evil.html";
  const std::string download = "https://download.corvane.example/releases/?v=1.4.4";
  const std::string opened_by_script = "https://corvane.example/opened";
  const json away = {"/mmdvm-proxy?url=" + evil, evil, "http://localhost:37175/index.html"};
  write_file(work() / "dist" / "index.html",
             "<!doctype html><html><head><meta charset=\"utf-8\"><title>probe</title>"
             "<script src=\"/config.js\"></script><script src=\"/probe.js\"></script></head>"
             "<body style=\"margin:0\"><h1>probe</h1></body></html>");
  write_file(work() / "dist" / "config.js",
             "window.PROBE = " +
                 json{{"reportBase", server.origin()}, {"evil", evil}, {"away", away}, {"download", download},
                      {"opened", opened_by_script}}
                     .dump() +
                 ";");
  write_file(work() / "dist" / "probe.js", kConsoleProbe);
  HostProcess host(options());

  const auto top = server.report("top", kPageWait);
  ASSERT_TRUE(top.has_value()) << "the console page never reported; " << host.error_output();
  EXPECT_EQ(json::parse(*top).at("bridge"), true) << *top;
  EXPECT_EQ(json::parse(*top).at("version").at("version"), "1.4.3") << *top;

  const auto frame = server.report("frame", kPageWait);
  ASSERT_TRUE(frame.has_value()) << "the framed console page never ran";
  EXPECT_EQ(json::parse(*frame), (json{{"bridge", false}, {"handler", false}})) << *frame;
  const auto frames = server.report("frames", kPageWait);
  ASSERT_TRUE(frames.has_value());
  EXPECT_EQ(json::parse(*frames).at("own"), "absent") << *frames;
  EXPECT_NE(json::parse(*frames).at("proxied"), "present") << *frames;

  const auto stayed = server.report("stayed", kPageWait);
  ASSERT_TRUE(stayed.has_value()) << "the console was left; " << host.error_output();
  EXPECT_EQ(json::parse(*stayed).at("href"), "http://127.0.0.1:37175/") << *stayed;

  ASSERT_TRUE(server.report("link", kPageWait).has_value());
  const auto window = wait_for_main_window(host.pid());
  ASSERT_TRUE(window.has_value()) << host.error_output();
  const std::string id = std::to_string(*window);
  run_x("xdotool windowfocus --sync " + id);
  run_x("xdotool mousemove --window " + id + " 700 450 click 1");

  const auto after = server.report("after-click", kPageWait);
  ASSERT_TRUE(after.has_value()) << "the click never reached the page; " << host.error_output();
  EXPECT_EQ(json::parse(*after), (json{{"href", "http://127.0.0.1:37175/"}, {"bridge", true}})) << *after;
  // The script's window.open and the link's own new window each start the desktop's handler; the
  // two handlers may write in either order.
  const std::string both = opened_by_script + "\n" + download + "\n";
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline && opened().size() < both.size()) {
    std::this_thread::sleep_for(100ms);
  }
  const auto lines = [](const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    std::sort(out.begin(), out.end());
    return out;
  };
  EXPECT_EQ(lines(opened()), lines(both)) << host.error_output();

  // Nothing of elsewhere ran in the window, and the console page was never left.
  EXPECT_FALSE(server.report("evil-ran", 0ms).has_value());
  EXPECT_FALSE(server.report("left", 0ms).has_value());
  EXPECT_EQ(visible_windows_of(host.pid()).size(), 1u);
}

}  // namespace
}  // namespace corvane::window_tests
