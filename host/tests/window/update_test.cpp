// Updates in the real window: a per-user install of the program (built with the test key) finds a
// newer signed package on an update server on 127.0.0.1, installs it with progress and starts again
// as the new version; a package signed with another key leaves the old version running and says why.
// The pages of the installed trees stand in for the console and drive the window's commands.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <set>
#include <string>
#include <thread>

#include "../fake_http_server.hpp"
#include "../integration/host_process.hpp"
#include "../update_test_support.hpp"
#include "page_server.hpp"
#include "probe_scripts.hpp"
#include "update/install.hpp"
#include "update/release.hpp"
#include "update/trial.hpp"
#include "window_fixture.hpp"
#include "x_tools.hpp"

namespace corvane::window_tests {
namespace {

constexpr auto kInstallPageWait = 90s;
constexpr const char* kSignedName = "corvane 1.4.4 corvane-1.4.4.tar.gz";
// Appended to a copy of the program's bytes: an ELF file still runs with extra data at its end, so
// both versions behave alike and differ only in this tail.
constexpr const char* kNewProgramMark = "\ncorvane-update-test-program-1.4.4\n";

const char* kUpdatePage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>update probe</title>"
    "<script src=\"config.js\"></script><script src=\"probe.js\"></script></head>"
    "<body style=\"background:#26a\"><h1>update probe</h1></body></html>";

// The version 1.4.3 page checks, installs and restarts as the console would; every version reports
// what it found in the page's storage when it started.
const std::string kUpdateProbe = kProbeHelpers + R"JS(
// What the console does when the window closes or restarts: store what is pending, then say so.
window.addEventListener('corvane-host-write-pending', (event) => {
  event.preventDefault();
  idb('readwrite', 'stored by ' + cfg.version).then(() => window.dispatchEvent(new Event('corvane-host-written')));
});
const progress = { order: [], start: undefined, chunks: 0, bytes: 0 };
window.addEventListener('corvane-host-event', (event) => {
  const message = JSON.parse(event.detail);
  if (message.channel !== 'update-progress') return;
  const kind = message.payload.event;
  if (progress.order[progress.order.length - 1] !== kind) progress.order.push(kind);
  if (kind === 'start') progress.start = message.payload.contentLength;
  if (kind === 'progress') { progress.chunks += 1; progress.bytes += message.payload.chunkLength; }
});
(async () => {
  const stored = await idb('readonly');
  await new Promise((resolve) => setTimeout(resolve, cfg.confirmAfterMs));
  // What the console does once its start-up has run: confirm the start, and hear of a rollback once.
  const started = await window.corvaneHost.invoke('update.started', null);
  const again = await window.corvaneHost.invoke('update.started', null);
  await report('started-' + cfg.version, { stored, started, again });
  // Only the first run of the old version updates; after a rollback it goes on as it is.
  if (cfg.version !== '1.4.3' || stored !== null) return;
  const offer = await window.corvaneHost.invoke('update.check', null);
  await report('checked', offer);
  let installed;
  try {
    installed = await window.corvaneHost.invoke('update.downloadAndInstall', { handle: offer.handle });
  } catch (e) {
    installed = { error: String(e.message) };
  }
  await report('installed', { installed, progress });
  if (installed.installed === true) {
    try { await window.corvaneHost.invoke('update.restart', null); } catch (e) { await report('restart-failed', String(e.message)); }
  }
})();
)JS";

class UpdateWindowTest : public WindowFixture {
 protected:
  void SetUp() override {
    WindowFixture::SetUp();
    root_ = home() / ".local" / "opt" / "corvane";
    program_bytes_ = read_file(CORVANE_UPDATE_TEST_PROGRAM);
    next_program_bytes_ = read_file(CORVANE_UPDATE_TEST_PROGRAM_NEXT);
    // The installed version 1.4.3.
    write_file(update::program_in(root_), program_bytes_);
    fs::permissions(update::program_in(root_), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                                   fs::perms::others_read | fs::perms::others_exec);
    write_file(root_ / update::kUserInstallMarker, "");
    for (const auto& [name, text] : pages("1.4.3")) write_file(root_ / "share/corvane/dist" / name, text);
    // The package of version 1.4.4: its program carries a mark, so the one running can be told apart.
    package_ = tmp_.path() / "corvane-1.4.4-linux.tar.gz";
    write_package(package_, package_entries(next_program_bytes_ + kNewProgramMark));
  }

  std::vector<PackageEntry> package_entries(const std::string& program, int confirm_after_ms = 0) const {
    auto entries = std::vector<PackageEntry>{
        PackageEntry{"corvane/", PackageEntry::Kind::Folder, {}, 0755},
        file_entry("corvane/bin/corvane", program, 0755),
        file_entry(std::string("corvane/") + update::kUserInstallMarker, ""),
    };
    for (const auto& [name, text] : pages("1.4.4", confirm_after_ms)) {
      entries.push_back(file_entry("corvane/share/corvane/dist/" + name, text));
    }
    return entries;
  }

  // Watchers of a trial on this test's install that are still running.
  std::vector<pid_t> watchers() const {
    std::vector<pid_t> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
      const std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::string cmdline;
      try {
        cmdline = read_file(entry.path() / "cmdline");
      } catch (const std::exception&) {
        continue;
      }
      if (cmdline.find(update::kWatchArgument) != std::string::npos && cmdline.find(root_.string()) != std::string::npos) {
        found.push_back(std::stoi(name));
      }
    }
    return found;
  }

  // Waits for a condition of the install's folders (the watcher acts on its own time).
  template <typename Condition>
  bool becomes(Condition condition, std::chrono::milliseconds limit = 15s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }

  // `confirm_after_ms`: how long the page waits before it confirms its start.
  std::vector<std::pair<std::string, std::string>> pages(const std::string& version, int confirm_after_ms = 0) const {
    const json config = {{"reportBase", reports_.origin()}, {"version", version}, {"confirmAfterMs", confirm_after_ms}};
    return {{"index.html", kUpdatePage},
            {"config.js", "window.PROBE = " + config.dump() + ";"},
            {"probe.js", kUpdateProbe}};
  }

  // An update server offering the package with that signature.
  std::unique_ptr<FakeHttpServer> serve_update(const std::string& signature) {
    // The package is read into the handler once, when the server is made. The handler captures
    // this rather than the address, because update_url_ is only known after the server exists; it
    // is filled in below, before the caller can start a program against the server.
    auto server = std::make_unique<FakeHttpServer>([this, signature, package = read_file(package_)](const FakeRequest& r) {
      // The program gets "/base" as its remote base, so it asks for the manifest below that path.
      // The package lies outside it and is found only through the url in the manifest.
      if (r.target == "/base/updates/latest.json") {
        const json manifest = {
            {"version", "1.4.4"},
            {"notes", "测试更新"},
            {"pub_date", "2025-03-01T08:00:00Z"},
            {"platforms",
             {{std::string(update::platform_key()), {{"url", update_url_ + "/corvane-1.4.4.tar.gz"}, {"signature", signature}}}}}};
        return FakeReply::with(200, "application/json", manifest.dump());
      }
      if (r.target == "/corvane-1.4.4.tar.gz") return FakeReply::with(200, "application/gzip", package);
      return FakeReply::with(404, "text/plain", "");
    });
    update_url_ = server->url("");
    return server;
  }

  HostProcess::Options installed_program(const FakeHttpServer& updates) const {
    HostProcess::Options o = window_options();
    o.program = update::program_in(root_);
    o.env["CORVANE_REMOTE_BASE"] = updates.url("/base");
    return o;
  }

  json report(const std::string& name, const HostProcess& host) {
    const auto text = reports_.report(name, kInstallPageWait);
    if (!text) throw std::runtime_error("the page never reported " + name + "; " + host.error_output());
    return json::parse(*text);
  }

  PageServer reports_{{}};
  fs::path root_;
  fs::path package_;
  std::string program_bytes_;
  std::string next_program_bytes_;
  std::string update_url_;
};

TEST_F(UpdateWindowTest, ANewerSignedPackageIsInstalledWithProgressAndTheProgramStartsAgainAsIt) {
  const auto updates = serve_update(minisign_signature(CORVANE_UPDATE_TEST_KEY, package_, tmp_.path(), kSignedName));
  HostProcess host(installed_program(*updates));

  const json none = {{"rolledBack", nullptr}, {"trial", "none"}};
  EXPECT_EQ(report("started-1.4.3", host), json({{"stored", nullptr}, {"started", none}, {"again", none}}));
  const json offer = report("checked", host);
  EXPECT_EQ(offer.at("version"), "1.4.4");
  EXPECT_EQ(offer.at("currentVersion"), "1.4.3");
  EXPECT_EQ(offer.at("date"), "2025-03-01T08:00:00Z");
  EXPECT_EQ(offer.at("notes"), "测试更新");
  EXPECT_EQ(offer.at("installable"), true);
  EXPECT_EQ(offer.at("reason"), "");

  const json installed = report("installed", host);
  EXPECT_EQ(installed.at("installed"), json({{"installed", true}}));
  const json& progress = installed.at("progress");
  EXPECT_EQ(progress.at("order"), json({"start", "progress", "finish"}));
  EXPECT_EQ(progress.at("start"), fs::file_size(package_));
  EXPECT_EQ(progress.at("bytes"), fs::file_size(package_));
  EXPECT_GT(progress.at("chunks").get<int>(), 1);

  // The same process, now the new program, serving the new tree's pages; the old page stored what
  // was pending before it went.
  // Its console confirmed a healthy start: the trial is over and its watcher has gone.
  EXPECT_EQ(report("started-1.4.4", host),
            json({{"stored", "stored by 1.4.3"}, {"started", {{"rolledBack", nullptr}, {"trial", "confirmed"}}}, {"again", none}}));
  EXPECT_FALSE(fs::exists(update::trial_marker_file(root_)));
  EXPECT_TRUE(becomes([&] { return watchers().empty(); })) << "a watcher still runs after the confirmed start";
  EXPECT_FALSE(host.exited_within(0ms)) << host.error_output();
  const std::string running = read_file("/proc/" + std::to_string(host.pid()) + "/exe");
  EXPECT_TRUE(running.ends_with(kNewProgramMark)) << "the restarted process is not the new program";
  EXPECT_EQ(read_file(update::program_in(update::previous_folder(root_))), program_bytes_);
  EXPECT_FALSE(fs::exists(update::staging_folder(root_)));
  EXPECT_FALSE(fs::exists(update::download_file(root_)));
  const auto window = wait_for_main_window(host.pid());
  ASSERT_TRUE(window.has_value()) << host.error_output();
  EXPECT_EQ(visible_windows_of(host.pid()).size(), 1u);
}

TEST_F(UpdateWindowTest, APackageSignedWithAnotherKeyLeavesTheOldVersionRunningAndSaysWhy) {
  const MinisignKey other(tmp_.path(), "other");
  const auto updates = serve_update(other.sign(package_, kSignedName));
  HostProcess host(installed_program(*updates));

  report("started-1.4.3", host);
  EXPECT_EQ(report("checked", host).at("installable"), true);
  const json installed = report("installed", host);
  EXPECT_EQ(installed.at("installed"),
            json({{"error", "the package was refused: the package was signed with another key; nothing was installed"}}));
  EXPECT_EQ(installed.at("progress").at("order"), json({"start", "progress", "finish"}));

  EXPECT_FALSE(host.exited_within(0ms)) << host.error_output();
  EXPECT_EQ(read_file("/proc/" + std::to_string(host.pid()) + "/exe"), program_bytes_);
  EXPECT_EQ(read_file(update::program_in(root_)), program_bytes_);
  EXPECT_EQ(read_file(root_ / "share/corvane/dist/config.js"), pages("1.4.3")[1].second);
  for (const fs::path& beside : {update::staging_folder(root_), update::previous_folder(root_), update::download_file(root_)}) {
    EXPECT_FALSE(fs::exists(beside)) << beside;
  }
  // The window goes on serving the old version's pages.
  const auto reply = parse_reply(exchange("GET /config.js HTTP/1.1\r\n\r\n").bytes);
  EXPECT_EQ(reply.body, pages("1.4.3")[1].second);
}

// As an attacker who controls the manifest: a validly signed older package offered as 1.4.4.
TEST_F(UpdateWindowTest, AnOlderSignedPackageOfferedAsNewerIsRefusedAndNothingChanges) {
  const auto updates =
      serve_update(minisign_signature(CORVANE_UPDATE_TEST_KEY, package_, tmp_.path(), "corvane 1.4.2 corvane-1.4.2.tar.gz"));
  HostProcess host(installed_program(*updates));

  report("started-1.4.3", host);
  EXPECT_EQ(report("checked", host).at("version"), "1.4.4");
  const json installed = report("installed", host);
  EXPECT_EQ(installed.at("installed"),
            json({{"error", "the package was refused: the package is signed as version 1.4.2, not the offered 1.4.4; nothing was installed"}}));
  EXPECT_FALSE(host.exited_within(0ms)) << host.error_output();
  EXPECT_EQ(read_file(update::program_in(root_)), program_bytes_);
  EXPECT_EQ(read_file(root_ / "share/corvane/dist/config.js"), pages("1.4.3")[1].second);
  for (const fs::path& beside : {update::staging_folder(root_), update::previous_folder(root_), update::download_file(root_)}) {
    EXPECT_FALSE(fs::exists(beside)) << beside;
  }
}

// As a new user would meet a broken release: the new program ends at once, before its console can
// confirm anything. The next start is the previous version again, says so once, and the log is intact.
TEST_F(UpdateWindowTest, ANewVersionThatExitsAtOnceIsUndoneAndTheNextStartRunsThePreviousOneAndSaysSo) {
  write_package(package_, package_entries("#!/bin/sh\nexit 3\n"));
  const auto updates = serve_update(minisign_signature(CORVANE_UPDATE_TEST_KEY, package_, tmp_.path(), kSignedName));
  {
    HostProcess host(installed_program(*updates));
    report("started-1.4.3", host);
    EXPECT_EQ(report("installed", host).at("installed"), json({{"installed", true}}));
    ASSERT_TRUE(host.exited_within(kInstallPageWait)) << "the new version should have ended at once";
    EXPECT_TRUE(WIFEXITED(host.exit_status()) && WEXITSTATUS(host.exit_status()) == 3) << host.error_output();
    // The watcher, running the old version's code, has put it back.
    EXPECT_TRUE(becomes([&] { return read_file(update::program_in(root_)) == program_bytes_; })) << host.error_output();
    EXPECT_TRUE(becomes([&] { return watchers().empty(); }));
    EXPECT_EQ(read_file(update::program_in(update::previous_folder(root_))), "#!/bin/sh\nexit 3\n");
    EXPECT_EQ(read_file(root_ / "share/corvane/dist/config.js"), pages("1.4.3")[1].second);
    EXPECT_NE(host.error_output().find("version 1.4.4 ended before it confirmed a healthy start; version 1.4.3 is back in place"),
              std::string::npos)
        << host.error_output();
  }

  reports_.forget_reports();
  HostProcess again(installed_program(*updates));
  // The log the old page stored before the restart is still there: it lives outside the install.
  EXPECT_EQ(report("started-1.4.3", again),
            json({{"stored", "stored by 1.4.3"},
                  {"started", {{"rolledBack", {{"version", "1.4.4"}, {"previousVersion", "1.4.3"}}}, {"trial", "none"}}},
                  {"again", {{"rolledBack", nullptr}, {"trial", "none"}}}}));
  EXPECT_FALSE(fs::exists(update::trial_marker_file(root_)));
  EXPECT_TRUE(read_file("/proc/" + std::to_string(again.pid()) + "/exe") == program_bytes_) << "the next start is not the previous program";
  EXPECT_FALSE(again.exited_within(0ms)) << again.error_output();
  ASSERT_TRUE(wait_for_main_window(again.pid()).has_value()) << again.error_output();
}

// A new version whose console confirms only after the limit stays on trial. Without the watcher (as
// when the operator starts the new version by hand), its own next start swaps back and hands over to
// the previous version, which says so.
TEST_F(UpdateWindowTest, AStartConfirmedAfterTheLimitIsUndoneByTheNewVersionsNextStart) {
  write_package(package_, package_entries(next_program_bytes_, 1500));
  const auto updates = serve_update(minisign_signature(CORVANE_UPDATE_TEST_KEY, package_, tmp_.path(), kSignedName));
  HostProcess::Options options = installed_program(*updates);
  options.env["CORVANE_UPDATE_START_LIMIT"] = "1";
  {
    HostProcess host(options);
    report("started-1.4.3", host);
    EXPECT_EQ(report("installed", host).at("installed"), json({{"installed", true}}));
    EXPECT_EQ(report("started-1.4.4", host).at("started"), json({{"rolledBack", nullptr}, {"trial", "late"}}));
    const auto marker = update::read_trial_marker(update::trial_marker_file(root_));
    ASSERT_TRUE(marker.marker.has_value()) << marker.error;
    EXPECT_EQ(marker.marker->state, update::TrialState::Trying);
    // The watcher holds nothing of the window's (a socket or pipe of it kept open would keep the old
    // version's web processes from ending): only what it opens itself.
    const auto watching = watchers();
    EXPECT_EQ(watching.size(), 1u);
    const std::set<std::string> own = {"/dev/null", (home() / ".corvane-stderr.txt").string(), "anon_inode:[pidfd]",
                                       update::trial_marker_file(root_).string(), root_.parent_path().string()};
    for (const pid_t watcher : watching) {
      for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(watcher) + "/fd")) {
        std::error_code ec;
        const std::string target = fs::read_symlink(fd.path(), ec).string();
        if (!ec) EXPECT_TRUE(own.contains(target)) << fd.path() << " -> " << target;
      }
    }
    for (const pid_t watcher : watching) ::kill(watcher, SIGKILL);
    EXPECT_TRUE(becomes([&] { return watchers().empty(); }));
    // Closed the usual way: the new version's page stores what is pending.
    host.stop();
    EXPECT_TRUE(read_file(update::program_in(root_)) == next_program_bytes_) << "nothing may swap before the next start";
  }

  reports_.forget_reports();
  HostProcess again(options);
  EXPECT_EQ(report("started-1.4.3", again),
            json({{"stored", "stored by 1.4.4"},
                  {"started", {{"rolledBack", {{"version", "1.4.4"}, {"previousVersion", "1.4.3"}}}, {"trial", "none"}}},
                  {"again", {{"rolledBack", nullptr}, {"trial", "none"}}}}));
  EXPECT_TRUE(read_file("/proc/" + std::to_string(again.pid()) + "/exe") == program_bytes_) << "the previous program is not the one running";
  EXPECT_TRUE(read_file(update::program_in(update::previous_folder(root_))) == next_program_bytes_);
  EXPECT_FALSE(fs::exists(update::trial_marker_file(root_)));
  EXPECT_NE(again.error_output().find("version 1.4.4 did not confirm a healthy start last time; version 1.4.3 is back in place"),
            std::string::npos)
      << again.error_output();
}

}  // namespace
}  // namespace corvane::window_tests
