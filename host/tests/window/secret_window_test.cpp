// The verification key through the real window: the console page's secret commands reach the
// desktop's Secret Service (a private session bus with GNOME Keyring) and the key outlives the
// program; without a Secret Service the key outlives it in a file only the user can read.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <sys/stat.h>

#include "../integration/host_process.hpp"
#include "../secret/secret_session.hpp"
#include "../test_support.hpp"
#include "page_server.hpp"
#include "window_fixture.hpp"
#include "x_tools.hpp"

namespace corvane::window_tests {
namespace {

// Pasted unescaped into the expected JSON below, so it must hold no quote or backslash. It is
// distinctive enough that finding it in a log or a file means the key itself was written there.
const std::string kKey = "K7-window-5e1f0c9a7b3d2e8f4a6c1b0d9e7f3a2c";

// Runs the commands in window.PROBE.steps in order and reports what each answered.
const char* kSecretProbe = R"JS(
const cfg = window.PROBE;
(async () => {
  const answers = [];
  for (const [command, args] of cfg.steps) {
    try {
      answers.push({ value: await window.corvaneHost.invoke(command, args) });
    } catch (e) {
      answers.push({ error: String(e && e.message ? e.message : e) });
    }
  }
  await fetch(cfg.reportBase + '/report/secret', { method: 'POST', mode: 'no-cors', body: JSON.stringify(answers) });
})();
)JS";

class SecretWindowTest : public WindowFixture {
 protected:
  // Each step is a pair of command and arguments, such as ["secret.get", null]. The steps travel
  // as JSON in config.js, which index.html loads before the probe that reads them.
  void write_probe(const PageServer& server, const json& steps) {
    write_file(work() / "dist" / "index.html",
               "<!doctype html><html><head><meta charset=\"utf-8\"><title>probe</title>"
               "<script src=\"config.js\"></script><script src=\"probe.js\"></script></head>"
               "<body><h1>probe</h1></body></html>");
    write_file(work() / "dist" / "config.js",
               "window.PROBE = " + json{{"reportBase", server.origin()}, {"steps", steps}}.dump() + ";");
    write_file(work() / "dist" / "probe.js", kSecretProbe);
  }

  // Runs the program on the probe until the page has reported, then closes it as an operator would.
  json run_steps(PageServer& server, HostProcess::Options options, const json& steps, std::string& log) {
    // The server outlives a single run and both runs report as "secret"; without this the second
    // would be handed the first one's answers at once.
    server.forget_reports();
    write_probe(server, steps);
    HostProcess host(std::move(options));
    const auto reported = server.report("secret", kPageWait);
    const auto window = wait_for_main_window(host.pid());
    // Asked to close even when no report came, so a silent page still ends in an orderly way and
    // leaves its error output for the message below.
    if (window) request_close(*window);
    EXPECT_TRUE(host.exited_within(10s)) << "the window did not close: " << host.error_output();
    // Added to the caller's text, so one search at the end of a test covers both runs.
    log += host.error_output();
    if (!reported) {
      ADD_FAILURE() << "the page never reported; " << host.error_output();
      // A null value lets the caller go on to its own comparison, which then fails too.
      return json();
    }
    return json::parse(*reported);
  }

  // Whether any file under `folder` holds `text`.
  static bool any_file_holds(const fs::path& folder, const std::string& text) {
    // Reads each regular file whole and as binary, so the key is also found in the middle of a
    // database or a cache.
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      if (!entry.is_regular_file()) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (bytes.find(text) != std::string::npos) return true;
    }
    return false;
  }
};

TEST_F(SecretWindowTest, TheKeyIsKeptByTheSecretServiceAcrossARestart) {
  // One session serves both runs: the program is started twice, but the service holding the key
  // stays up in between.
  SecretSession session(CORVANE_SOURCE_DIR "/host/tests/secret/with_secret_service.sh");
  PageServer server({});
  HostProcess::Options options = window_options();
  options.env["DBUS_SESSION_BUS_ADDRESS"] = session.address();
  std::string log;

  const json first = run_steps(server, options,
                               json::array({json::array({"secret.get", nullptr}),
                                            json::array({"secret.set", {{"value", kKey}}}),
                                            json::array({"secret.get", nullptr})}),
                               log);
  // The outer "value" is the probe's own wrapping of a command that succeeded, and the inner
  // object is the command's answer. A refused command would show "error" instead.
  EXPECT_EQ(first, json::parse(R"([{"value":{"value":null}},{"value":{"stored":true}},{"value":{"value":")" + kKey +
                                R"("}}])"));

  // A new process that has not been given the key, so its first answer can only come from what was
  // kept. The delete and the last read show that the key can be removed again.
  const json second = run_steps(server, options,
                                json::array({json::array({"secret.get", nullptr}),
                                             json::array({"secret.delete", nullptr}),
                                             json::array({"secret.get", nullptr})}),
                                log);
  EXPECT_EQ(second, json::parse(R"([{"value":{"value":")" + kKey +
                                 R"("}},{"value":{"deleted":true}},{"value":{"value":null}}])"));

  // The host wrote the key nowhere of its own: not in its log, not in the home folder.
  EXPECT_EQ(log.find(kKey), std::string::npos) << log;
  EXPECT_FALSE(any_file_holds(home(), kKey));
}

TEST_F(SecretWindowTest, WithoutASecretServiceTheKeyIsKeptInAPrivateFileAcrossARestart) {
  PageServer server({});
  HostProcess::Options options = window_options();
  // Points at a socket path the test never creates, so the program finds no session bus to reach a
  // Secret Service on.
  options.env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (home() / "no-bus").string();
  std::string log;
  const json first = run_steps(server, options,
                               json::array({json::array({"secret.get", nullptr}),
                                            json::array({"secret.set", {{"value", kKey}}})}),
                               log);
  // Stops the test before the indexing below; a run without a report returns null, whose size is
  // 0.
  ASSERT_EQ(first.size(), 2u) << first;
  EXPECT_EQ(first[0], json::parse(R"({"value":{"value":null}})"));
  // The answer to secret.set names the file when one was used. A missing name becomes empty and
  // fails the next check.
  const std::string file = first[1].at("value").value("file", "");
  ASSERT_FALSE(file.empty()) << first;
  EXPECT_EQ(fs::path(file).parent_path().filename(), "corvane") << file;
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0) << file;
  // The mask drops the file type but keeps the set-id and sticky bits, so a regular file's 0100600
  // gives 0600 and any extra bit fails.
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  const json second = run_steps(server, options,
                                json::array({json::array({"secret.get", nullptr}),
                                             json::array({"secret.delete", nullptr}),
                                             json::array({"secret.get", nullptr})}),
                                log);
  EXPECT_EQ(second, json::parse(R"([{"value":{"value":")" + kKey +
                                 R"("}},{"value":{"deleted":true}},{"value":{"value":null}}])"));
  // Deleting the key has to take the file away, not just empty it.
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(log.find(kKey), std::string::npos) << log;
}

}  // namespace
}  // namespace corvane::window_tests
