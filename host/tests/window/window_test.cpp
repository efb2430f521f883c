// The real program with its window on the test display (Xvfb), driven like an operator would.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cctype>
#include <string>
#include <thread>

#include "../integration/host_process.hpp"
#include "../test_support.hpp"
#include "page_server.hpp"
#include "probe_scripts.hpp"
#include "window_fixture.hpp"
#include "x_tools.hpp"

namespace corvane::window_tests {
namespace {


// Reports what the page found in its storage and on the command channel, then goes on if told to.
const std::string kProbeScript = kProbeHelpers + R"JS(
async function storage() {
  const token = localStorage.getItem('probe-token');
  const stored = await idb('readonly');
  if (token !== null) return { run: 'later', token, idb: stored };
  const fresh = String(Math.random()).slice(2);
  localStorage.setItem('probe-token', fresh);
  await idb('readwrite', fresh);
  return { run: 'first', token: fresh, idb: stored };
}
async function channel() {
  if (!window.corvaneHost) return { bridge: false };
  const version = await window.corvaneHost.invoke('version');
  let unknown = null;
  try { await window.corvaneHost.invoke('no-such-command'); } catch (e) { unknown = String(e.message); }
  return { bridge: true, version, unknown };
}
(async () => {
  await report('storage', await storage());
  await report('channel', await channel());
  if (cfg.next) location.href = cfg.next;
})();
)JS";

// Tests that need probe pages write them before they start the host, so the window's first load
// finds them. The others leave dist/ out and get the source tree's console.
class WindowTest : public WindowFixture {
 protected:
  // A web root of probe pages in the working folder, reporting to `server`.
  void write_probe_pages(const PageServer& server, const std::string& next) {
    // Classic scripts run in document order, so config.js has set window.PROBE by the time
    // probe.js starts.
    write_file(work() / "dist" / "index.html",
               "<!doctype html><html><head><meta charset=\"utf-8\"><title>probe</title>"
               "<script src=\"config.js\"></script><script src=\"probe.js\"></script></head>"
               "<body style=\"background:#2a6\"><h1>probe</h1></body></html>");
    // Going through json quotes and escapes both values as JavaScript literals. An empty next is
    // falsy in the script, so the page stays where it is after its two reports.
    write_file(work() / "dist" / "config.js",
               "window.PROBE = " + json{{"reportBase", server.origin()}, {"next", next}}.dump() + ";");
    write_file(work() / "dist" / "probe.js", kProbeScript);
  }
};

// Builds the raw request by hand, since Client sends bytes as given. Content-Length counts the
// bytes of the body, not its characters, and the empty line before the body ends the headers.
std::string post_local_file(const std::string& body) {
  return "POST /api/local-file HTTP/1.1\r\nOrigin: http://127.0.0.1:37175\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST_F(WindowTest, OpensOnTheServedConsoleAtItsInitialSize) {
  HostProcess host(window_options());  // no dist/ in the working folder: the source tree's console
  const auto window = wait_for_main_window(host.pid());
  ASSERT_TRUE(window.has_value()) << "no window titled Corvane; " << host.error_output();
  const Geometry g = geometry(*window);
  EXPECT_EQ(g.width, 1440);
  EXPECT_EQ(g.height, 920);

  // A blank view is one colour; the console has text, fields and its brand mark.
  int colours = 0;
  // The window is mapped before its page is painted, so one early screenshot could be blank. A
  // failed capture counts as 0 colours and simply leads to another try.
  const auto deadline = std::chrono::steady_clock::now() + kPageWait;
  while (colours < 64 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(500ms);
    colours = screenshot_colours(*window, (tmp_.path() / "window.png").string());
  }
  EXPECT_GE(colours, 64) << "the window still looks blank";
  // xprop prints the type in brackets only when the property exists. For a missing one it still
  // echoes the name with "not found", so searching for the name alone would pass without an icon.
  EXPECT_NE(run_x("xprop -id " + std::to_string(*window) + " _NET_WM_ICON").out.find("_NET_WM_ICON(CARDINAL)"),
            std::string::npos)
      << "no window icon";
}

TEST_F(WindowTest, CannotBeMadeSmallerThanItsMinimum) {
  HostProcess host(window_options());
  const auto window = wait_for_main_window(host.pid());
  ASSERT_TRUE(window.has_value()) << host.error_output();
  const std::string id = std::to_string(*window);
  // Size hints are only advice under X, so this checks what the window announces, and the resize
  // requests below check what it really does.
  EXPECT_NE(run_x("xprop -id " + id + " WM_NORMAL_HINTS").out.find("minimum size: 1180 by 760"), std::string::npos);

  // The size the window settles at after a resize request.
  const auto resized = [&](int width, int height, int expect_width, int expect_height) {
    // Without --sync, xdotool returns before the window has taken its new size, hence the polling
    // that follows.
    run_x("xdotool windowsize " + id + " " + std::to_string(width) + " " + std::to_string(height));
    Geometry g;
    // At most 50 tries 100 ms apart, so about five seconds plus the time xwininfo takes. A size
    // that never matches is no error here: the caller's expectations report it.
    for (int i = 0; i < 50; ++i) {
      std::this_thread::sleep_for(100ms);
      g = geometry(*window);
      if (g.width == expect_width && g.height == expect_height) break;
    }
    // A matching size may be only a passing step. The second reading after a pause returns the
    // size that lasted, for example if 1180 by 760 were reached and then left again.
    std::this_thread::sleep_for(300ms);
    return geometry(*window);
  };
  // Both sides are below the minimum, so both are raised: 800 to 1180 and 600 to 760.
  Geometry g = resized(800, 600, 1180, 760);
  EXPECT_EQ(g.width, 1180);
  EXPECT_EQ(g.height, 760);
  // Only the width is too small here. It is raised from 1000 to 1180 while the height of 900 is
  // kept, which shows that each side is limited on its own.
  g = resized(1000, 900, 1180, 900);
  EXPECT_EQ(g.width, 1180);
  EXPECT_EQ(g.height, 900);

  // It can still be resized above the minimum.
  g = resized(1300, 800, 1300, 800);
  EXPECT_EQ(g.width, 1300);
  EXPECT_EQ(g.height, 800);
}

TEST_F(WindowTest, SecondCopyExitsWithoutAWindowAndTheFirstKeepsServing) {
  HostProcess first(window_options());
  const auto window = wait_for_main_window(first.pid());
  ASSERT_TRUE(window.has_value()) << first.error_output();

  // With a home of its own, the second copy shares no files there with the first.
  TempDir other_home;
  HostProcess::Options o = window_options();
  o.home = other_home.path();
  // This copy is expected to end without ever serving, so its start must not wait for the port.
  o.wait_for_port = false;
  HostProcess second(o);
  ASSERT_TRUE(second.exited_within(20s));
  // WEXITSTATUS means something only after a normal exit, so WIFEXITED comes first. A copy killed
  // by a signal fails here too.
  EXPECT_TRUE(WIFEXITED(second.exit_status()) && WEXITSTATUS(second.exit_status()) != 0);
  // rfind with position 0 can match only at the very start, so a result of 0 means that the error
  // output begins with this text.
  EXPECT_EQ(second.error_output().rfind("failed to bind Corvane WebView server: ", 0), 0u) << second.error_output();

  // xdotool prints one id per line. Comparing the whole output therefore proves that the first
  // copy's window is the only visible one with this exact title.
  EXPECT_EQ(run_x("xdotool search --onlyvisible --name '^Corvane$'").out, std::to_string(*window) + "\n");
  EXPECT_FALSE(first.exited_within(0ms));
  // The second copy has already exited, so this answer can come only from the first.
  EXPECT_EQ(parse_reply(exchange("GET / HTTP/1.1\r\n\r\n").bytes).status, 200);
}

// Pages of other origins never come into the window at all (navigation_test.cpp).
TEST_F(WindowTest, CommandChannelAnswersTheConsolePage) {
  // The server comes before the pages because its origin is written into config.js. Declared
  // before the host, it also outlives it.
  PageServer server({});
  write_probe_pages(server, "");
  HostProcess host(window_options());

  const auto channel = server.report("channel", kPageWait);
  ASSERT_TRUE(channel.has_value()) << "the console page never reported; " << host.error_output();
  const json own = json::parse(*channel);
  EXPECT_EQ(own.at("bridge"), true);
  // The extra parentheses keep the macro from splitting its argument at the commas inside the
  // braces.
  EXPECT_EQ(own.at("version"), (json{{"version", "1.4.3"}, {"display", "V1.04.03"}}));
  // The command must reject its promise: the probe fills this field only in its catch block, and
  // it would stay null if the call succeeded.
  EXPECT_EQ(own.at("unknown"), "unknown command: no-such-command");
}

TEST_F(WindowTest, PageStorageSurvivesARestart) {
  PageServer server({});
  write_probe_pages(server, "");
  std::string token;
  {
    HostProcess host(window_options());
    const auto first = server.report("storage", kPageWait);
    ASSERT_TRUE(first.has_value()) << host.error_output();
    const json r = json::parse(*first);
    // The home is new, so no token may exist yet. Otherwise the comparison after the restart would
    // prove nothing.
    ASSERT_EQ(r.at("run"), "first") << *first;
    token = r.at("token");
    const auto window = wait_for_main_window(host.pid());
    ASSERT_TRUE(window.has_value());
    std::this_thread::sleep_for(2s);  // local storage is written to disk in batches
    request_close(*window);
    // The first copy must be gone before the next one starts, because two copies cannot hold the
    // port at the same time.
    ASSERT_TRUE(host.exited_within(10s));
  }
  EXPECT_TRUE(fs::is_directory(home() / ".local" / "share" / "corvane"));
  // Otherwise the next wait could be met by the first run's report, which says "first".
  server.forget_reports();
  HostProcess again(window_options());
  const auto second = server.report("storage", kPageWait);
  ASSERT_TRUE(second.has_value()) << again.error_output();
  const json r = json::parse(*second);
  EXPECT_EQ(r.at("run"), "later") << *second;
  EXPECT_EQ(r.at("token"), token);
  // The later run creates no token. It reads one value from localStorage and one from IndexedDB,
  // so matching both against the first run's token checks each store separately.
  EXPECT_EQ(r.at("idb"), token);
}

// The console writes its large documents from a module worker of its own origin: the window's
// content policy must let it start, and IndexedDB must work inside it.
TEST_F(WindowTest, AModuleWorkerOfTheConsoleWritesPageStorage) {
  PageServer server({});
  write_file(work() / "dist" / "index.html",
             "<!doctype html><html><head><meta charset=\"utf-8\"><title>worker probe</title>"
             "<script src=\"config.js\"></script><script type=\"module\" src=\"page.js\"></script></head>"
             "<body>worker probe</body></html>");
  write_file(work() / "dist" / "config.js", "window.PROBE = " + json{{"reportBase", server.origin()}}.dump() + ";");
  // The 20000 entries make a text of roughly 838,000 characters. Success is posted from
  // oncomplete, after the transaction has finished, so the page can read the document back as soon
  // as it gets the message.
  write_file(work() / "dist" / "writer.js", R"JS(
const text = JSON.stringify(Array.from({ length: 20000 }, (_, i) => ({ callsign: 'BG' + i, qth: '江苏 南京 ' + i })));
const open = indexedDB.open('probe-worker-db', 1);
open.onupgradeneeded = () => open.result.createObjectStore('kv');
open.onerror = () => postMessage({ ok: false, why: 'open failed' });
open.onsuccess = () => {
  const tx = open.result.transaction('kv', 'readwrite');
  tx.objectStore('kv').put(text, 'doc');
  tx.oncomplete = () => postMessage({ ok: true, length: text.length });
  tx.onabort = () => postMessage({ ok: false, why: 'write aborted' });
};
)JS");
  // readBack gives -1 when the database cannot be opened, -2 when no text is stored and -3 when
  // the read fails, none of which can equal a real length. A worker that cannot start is reported
  // through onerror or the catch block, so the test gets a reason instead of a timeout.
  write_file(work() / "dist" / "page.js", R"JS(
const report = (value) =>
  fetch(window.PROBE.reportBase + '/report/worker', { method: 'POST', mode: 'no-cors', body: JSON.stringify(value) });
const readBack = () => new Promise((resolve) => {
  const open = indexedDB.open('probe-worker-db', 1);
  open.onerror = () => resolve(-1);
  open.onsuccess = () => {
    const get = open.result.transaction('kv', 'readonly').objectStore('kv').get('doc');
    get.onsuccess = () => resolve(typeof get.result === 'string' ? get.result.length : -2);
    get.onerror = () => resolve(-3);
  };
});
try {
  const worker = new Worker(new URL('writer.js', import.meta.url), { type: 'module' });
  worker.onerror = (event) => report({ started: false, why: String(event.message) });
  worker.onmessage = async (event) => report({ started: true, worker: event.data, pageRead: await readBack() });
} catch (error) {
  report({ started: false, why: String(error) });
}
)JS");
  HostProcess host(window_options());
  const auto result = server.report("worker", kPageWait);
  ASSERT_TRUE(result.has_value()) << "the probe page never reported; " << host.error_output();
  const json r = json::parse(*result);
  // Checked first because a report with started false has no worker field, and at() would throw on
  // it.
  ASSERT_EQ(r.at("started"), true) << *result;
  ASSERT_EQ(r.at("worker").at("ok"), true) << *result;
  EXPECT_GT(r.at("worker").at("length").get<int>(), 500000);
  EXPECT_EQ(r.at("pageRead"), r.at("worker").at("length")) << *result;
}

// The console has nothing pending and answers the close at once; open requests hold nothing up.
TEST_F(WindowTest, ClosingEndsTheProcessWhileRequestsAreOpen) {
  fs::create_directories(home() / "Downloads");
  HostProcess host(window_options());
  const auto window = wait_for_main_window(host.pid());
  ASSERT_TRUE(window.has_value()) << host.error_output();

  Client idle;  // a connection thread blocked in a read
  // The empty line that ends the headers is left out, so the request stays incomplete.
  ASSERT_TRUE(idle.send("GET / HTTP/1.1\r\n"));
  Client saving;  // a connection thread waiting for the operator's dialog
  ASSERT_TRUE(saving.send(post_local_file(R"({"filename":"open.adi","dataBase64":""})")));
  // Any visible window of the process other than the main one counts as the dialog.
  ASSERT_TRUE(wait_for_window(host.pid(), [&](unsigned long id) { return id != *window; }).has_value())
      << "no save dialog appeared";

  request_close(*window);
  ASSERT_TRUE(host.exited_within(3s)) << "still running three seconds after the window was closed";
  // Together with the status below, this tells an orderly exit from a process ended by a signal.
  EXPECT_TRUE(WIFEXITED(host.exit_status()));
  EXPECT_EQ(WEXITSTATUS(host.exit_status()), 0);
}

// Adds the step both dialog tests share: bringing a save request to the point where its dialog has
// the keyboard focus.
class SaveDialogTest : public WindowTest {
 protected:
  // Sends a save request and waits for its dialog; the window of the console stays open.
  unsigned long open_dialog(HostProcess& host, Client& client, const std::string& body) {
    // The main window has to be known before the request is sent, since the dialog is recognised
    // only by having a different id. Failures throw because ASSERT macros work only in functions
    // returning void; GoogleTest reports the exception as a test failure.
    const auto window = wait_for_main_window(host.pid());
    if (!window) throw std::runtime_error("no main window: " + host.error_output());
    client.send(post_local_file(body));
    const auto dialog = wait_for_window(host.pid(), [&](unsigned long id) { return id != *window; });
    if (!dialog) throw std::runtime_error("no save dialog appeared");
    std::this_thread::sleep_for(1s);  // let the chooser settle before typing into it
    // The tests send their keys without naming a window, so they reach whichever one has the
    // focus.
    run_x("xdotool windowfocus --sync " + std::to_string(*dialog));
    return *dialog;
  }
};

TEST_F(SaveDialogTest, AcceptedDialogWritesTheSuggestedNameInDownloads) {
  fs::create_directories(home() / "Downloads");
  HostProcess host(window_options());
  Client client;
  // The colon in the suggested name is replaced on the way: net:log.adi is saved as net_log.adi.
  open_dialog(host, client, R"({"filename":"net:log.adi","picker":true,"dataBase64":"QURJRiAzLjEuNg=="})");

  // Other requests are served while the operator looks at the dialog.
  EXPECT_EQ(parse_reply(exchange("GET / HTTP/1.1\r\n\r\n").bytes).status, 200);
  // A wait of 0 ms only asks whether anything has arrived yet. Nothing may, while the dialog is
  // still open.
  EXPECT_FALSE(client.readable_within(0ms));

  run_x("xdotool key --clearmodifiers Return");
  const auto reply = parse_reply(client.read_all(30s).bytes);
  // The dialog opened in Downloads; the fixed folder is only for saves without a dialog.
  const fs::path expected = home() / "Downloads" / "net_log.adi";
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, R"({"ok":true,"path":")" + expected.string() + "\"}");
  EXPECT_EQ(read_file(expected), "ADIF 3.1.6");
  EXPECT_FALSE(fs::exists(home() / "Downloads" / "Corvane"));
}

TEST_F(SaveDialogTest, CancelledDialogWritesNothing) {
  // The folder must exist for the last check, as fs::is_empty throws on a missing path.
  fs::create_directories(home() / "Downloads");
  HostProcess host(window_options());
  Client client;
  // "false" as text is not a boolean: the dialog opens.
  open_dialog(host, client, R"({"filename":"cancelled.xlsx","picker":"false","dataBase64":"eA=="})");
  run_x("xdotool key --clearmodifiers Escape");
  const auto reply = parse_reply(client.read_all(30s).bytes);
  // Cancelling is a normal outcome, not an HTTP error: only the body tells it from a completed
  // save.
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, R"({"ok":false,"cancelled":true})");
  // Looking at the whole folder also catches a partial file left under another name.
  EXPECT_TRUE(fs::is_empty(home() / "Downloads"));
}

}  // namespace
}  // namespace corvane::window_tests
