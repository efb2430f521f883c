/*
 * Drives the updater from the manifest check to the installed tree, against a local HTTP server
 * and a real per-user tree in a temporary folder. A test publishes package bytes and a manifest,
 * calls check() for an offer, and passes the offer's handle to download_and_install(), which
 * reports progress through callbacks. The outcome is then read from several sides: the error text,
 * the order of events, the requests the server saw, the version the tree's program prints and the
 * files left beside the tree. Refusals are sorted by when they happen: some come before the
 * package is requested, others after the download but before unpacking.
 */
#include "update/updater.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <thread>
#include <mutex>

#include "fake_http_server.hpp"
#include "update/install.hpp"
#include "update/trial.hpp"
#include "update_test_support.hpp"

namespace corvane::update {
namespace {

namespace fs = std::filesystem;
using namespace testing_support;
using nlohmann::json;

// An update server on 127.0.0.1: the release manifest and the packages it names.
class UpdateServer {
 public:
  UpdateServer()
      : server_([this](const FakeRequest& request) {
          // Requests are answered while the test may be publishing, so the manifest and the files
          // are read under the same lock that the setters take.
          std::lock_guard lock(mutex_);
          if (request.target == "/base/updates/latest.json") {
            // 204 means no content, so the reply leaves the body empty whatever manifest_ holds.
            if (manifest_status_ == 204) return FakeReply::with(204, "", "");
            return FakeReply::with(manifest_status_, "application/json", manifest_);
          }
          // The whole target must match. The manifest lies below /base but packages do not, so a
          // package published as /releases/x is found under that path and not under
          // /base/releases/x.
          const auto found = files_.find(request.target);
          if (found == files_.end()) return FakeReply::with(404, "text/plain", "not found");
          return FakeReply::with(200, "application/gzip", found->second);
        }) {}

  std::string base() const { return server_.url("/base"); }
  std::string url(const std::string& path) const { return server_.url(path); }

  void publish(const std::string& path, const std::string& bytes) {
    std::lock_guard lock(mutex_);
    files_[path] = bytes;
  }
  void set_manifest(int status, const std::string& text) {
    std::lock_guard lock(mutex_);
    manifest_status_ = status;
    manifest_ = text;
  }
  // A manifest offering `version` for this platform with that package and signature text.
  void offer(const std::string& version, const std::string& package_path, const std::string& signature) {
    // The Windows entry is in every manifest made here, so an updater that took the wrong
    // platform's entry would end up with another address and signature.
    json manifest = {{"version", version},
                     {"notes", "修复若干问题"},
                     {"pub_date", "2025-03-01T08:00:00Z"},
                     {"platforms",
                      {{std::string(platform_key()), {{"url", url(package_path)}, {"signature", signature}}},
                       {"windows-x86_64", {{"url", url("/corvane.msi")}, {"signature", "c2ln"}}}}}};
    set_manifest(200, manifest.dump());
  }
  // Counts exact targets in the server's record. A count of 0 for the package is how tests show
  // that a refusal came before any download.
  std::size_t requests_for(const std::string& target) const {
    std::size_t n = 0;
    for (const auto& r : server_.requests()) n += r.target == target ? 1 : 0;
    return n;
  }

 private:
  mutable std::mutex mutex_;
  // Until a test sets a manifest, the server says that there is no update.
  int manifest_status_ = 204;
  std::string manifest_;
  std::map<std::string, std::string> files_;
  // Declared last on purpose: members are built in order and destroyed in reverse, so the mutex
  // and the maps its handler uses exist before the server does and outlive it.
  FakeHttpServer server_;
};

// Everything a download-and-install told the page, in order.
struct Told {
  std::vector<std::string> events;
  std::uint64_t received = 0;
  std::optional<std::uint64_t> total;

  // The callbacks keep a pointer to this object, so it must stay in place until the install has
  // returned.
  ProgressEvents events_sink() {
    ProgressEvents e;
    e.start = [this](std::optional<std::uint64_t> length) {
      events.push_back("start");
      total = length;
    };
    e.progress = [this](std::size_t n) {
      // Consecutive progress calls are recorded as one event, because the number of chunks depends
      // on the transfer. Three chunks still give start, progress, finish, while `received` adds up
      // the bytes of all three.
      if (events.empty() || events.back() != "progress") events.push_back("progress");
      received += n;
    };
    e.finish = [this] { events.push_back("finish"); };
    return e;
  }
};

// What release signing writes into the trusted comment of the package offered in these tests.
constexpr const char* kSignedName = "corvane 1.4.4 corvane-1.4.4.tar.gz";

class UpdaterTest : public testing::Test {
 protected:
  // The package's top folder is corvane-1.4.4 while the tree is called corvane, so an install has
  // to put the contents in place without keeping the package's folder name.
  void SetUp() override {
    root_ = tmp_.path() / "home" / ".local" / "opt" / "corvane";
    make_user_tree(root_, "1.4.3");
    package_file_ = tmp_.path() / "corvane-1.4.4.tar.gz";
    write_package(package_file_, user_package_entries("1.4.4", "corvane-1.4.4"));
    server_.publish("/releases/corvane-1.4.4.tar.gz", read_file(package_file_));
  }

  UpdaterConfig config() {
    UpdaterConfig c;
    c.remote_base = server_.base();
    c.public_key = key_.public_file();
    c.current_version = "1.4.3";
    c.program = program_in(root_);
    // The test server speaks plain HTTP on the loopback address, and package addresses of that
    // kind are refused unless this is set.
    c.loopback_allowed = true;
    return c;
  }

  // The signature is passed on unchecked; tests use this to offer good and bad ones alike.
  void offer_signed(const std::string& signature) {
    server_.offer("1.4.4", "/releases/corvane-1.4.4.tar.gz", signature);
  }

  std::string version_at(const fs::path& root) { return started_version(root, tmp_.path()); }

  // Whatever an attempt left beside the tree: nothing but the tree itself may be there.
  std::vector<std::string> beside_the_tree() {
    // Hidden and temporary names are listed too, so a leftover download or unpacking folder shows
    // up here.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(root_.parent_path())) {
      if (e.path() != root_) names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir tmp_{"corvane-updater"};
  // Needs tmp_ to exist first, as the tool writes the key files there. That folder is not the one
  // holding the tree, so keys and packages do not appear in beside_the_tree().
  MinisignKey key_{tmp_.path(), "release"};
  UpdateServer server_;
  fs::path root_;
  fs::path package_file_;
};

TEST_F(UpdaterTest, NoContentMeansNoUpdate) {
  Updater updater(config());
  const CheckResult r = updater.check();
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_FALSE(r.offer);
  EXPECT_EQ(offer_json(r.offer), "null");
  // The address is the configured base followed by /updates/latest.json, and one check asks once.
  EXPECT_EQ(server_.requests_for("/base/updates/latest.json"), 1u);
}

TEST_F(UpdaterTest, ANewerVersionIsOfferedWithItsDetails) {
  offer_signed(key_.sign(package_file_, kSignedName));
  Updater updater(config());
  const CheckResult r = updater.check();
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_TRUE(r.offer);
  const json offered = json::parse(offer_json(r.offer));
  // The handle is copied from the result because its value is the updater's own choice; the other
  // members are fixed. The offer is installable because the tree carries the per-user marker file.
  EXPECT_EQ(offered, json({{"handle", r.offer->handle},
                           {"currentVersion", "1.4.3"},
                           {"version", "1.4.4"},
                           {"date", "2025-03-01T08:00:00Z"},
                           {"notes", "修复若干问题"},
                           {"installable", true},
                           {"reason", ""}}));
  EXPECT_FALSE(r.offer->handle.empty());
  // Each check names its own offer.
  EXPECT_NE(updater.check().offer->handle, r.offer->handle);
}

TEST_F(UpdaterTest, TheSameOrAnOlderVersionOrOneOfAnotherFormIsNoUpdate) {
  Updater updater(config());
  // The first three are equal or older. v1.5.0 and 1.5 would be newer if read loosely, but do not
  // have the form of three plain numbers. In each case the check succeeds without an offer; it is
  // not an error.
  for (const char* version : {"1.4.3", "1.4.2", "1.3.99", "v1.5.0", "1.5"}) {
    server_.offer(version, "/releases/corvane-1.4.4.tar.gz", "c2ln");
    const CheckResult r = updater.check();
    ASSERT_TRUE(r.ok) << version << ": " << r.error;
    EXPECT_FALSE(r.offer) << version;
  }
  // Parts compare as numbers: 10 is greater than 3, although as text "1.4.10" sorts before
  // "1.4.3". The offer appears although its signature is no real one, since signatures are
  // verified at install time.
  server_.offer("1.4.10", "/releases/corvane-1.4.4.tar.gz", "c2ln");
  EXPECT_TRUE(updater.check().offer);
}

TEST_F(UpdaterTest, AReleaseForOtherPlatformsOnlyIsNoUpdate) {
  // The version is newer, but there is no entry for this platform. That counts as a successful
  // check without an offer, unlike an entry that lacks its signature.
  server_.set_manifest(200, R"({"version":"1.4.4","platforms":{"windows-x86_64":{"url":"https://e.invalid/c.msi","signature":"s"}}})");
  Updater updater(config());
  const CheckResult r = updater.check();
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_FALSE(r.offer);
}

struct FailedCheck {
  std::string name;
  int status;
  std::string body;
  // Only the start of the message is compared, so details such as the HTTP status may follow it.
  std::string said_starts;
};

void PrintTo(const FailedCheck& c, std::ostream* os) { *os << c.name; }

// UpdaterTest already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class UpdaterCheckFailure : public UpdaterTest, public testing::WithParamInterface<FailedCheck> {};

TEST_P(UpdaterCheckFailure, SaysWhy) {
  const auto& c = GetParam();
  server_.set_manifest(c.status, c.body);
  Updater updater(config());
  const CheckResult r = updater.check();
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(r.offer);
  EXPECT_TRUE(r.error.starts_with(c.said_starts)) << r.error;
}

// The redirect status is reported as a failure of its own. In the last row the raw string is split
// to insert this platform's key, because without a matching entry the check would simply find no
// update and never miss the signature.
INSTANTIATE_TEST_SUITE_P(
    Table, UpdaterCheckFailure,
    testing::Values(FailedCheck{"server_error", 500, "oops", "the release manifest could not be read"},
                    FailedCheck{"not_found", 404, "", "the release manifest could not be read"},
                    FailedCheck{"moved", 301, "", "the release manifest could not be read: HTTP 301"},
                    FailedCheck{"not_json", 200, "<html>portal</html>", "the release manifest is not a JSON object"},
                    FailedCheck{"no_signature", 200,
                                R"({"version":"1.4.4","platforms":{")" + std::string(platform_key()) +
                                    R"(":{"url":"http://127.0.0.1:1/p.tar.gz"}}})",
                                "the release manifest gives no signature for the package"}),
    [](const auto& info) { return info.param.name; });

TEST_F(UpdaterTest, WithoutARemoteServiceThereIsNothingToAsk) {
  UpdaterConfig c = config();
  // The update address is derived from the remote base, so an empty base leaves no source. This is
  // a failed check with its own message, not the answer that there is no update.
  c.remote_base = "";
  Updater updater(c);
  const CheckResult r = updater.check();
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "the remote service is not configured, so there is no update source");
}

TEST_F(UpdaterTest, AGoodPackageIsDownloadedVerifiedAndPutInPlace) {
  // The signature is wrapped in Base64 here, while other tests pass the .minisig text as it is.
  // Both forms must be accepted.
  offer_signed(encode_base64(key_.sign(package_file_, kSignedName)));
  Updater updater(config());
  const CheckResult checked = updater.check();
  ASSERT_TRUE(checked.offer) << checked.error;
  Told told;
  const UpdateResult r = updater.download_and_install(checked.offer->handle, told.events_sink());
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(told.events, (std::vector<std::string>{"start", "progress", "finish"}));
  // The announced length and the sum of the chunks both equal the file's size, so nothing was cut
  // off or counted twice.
  EXPECT_EQ(told.total, fs::file_size(package_file_));
  EXPECT_EQ(told.received, fs::file_size(package_file_));
  EXPECT_EQ(version_at(root_), "1.4.4");
  EXPECT_EQ(version_at(previous_folder(root_)), "1.4.3");
  // The downloaded package is gone; beside the tree stay the previous version and the trial of the
  // new one's first start, which names both versions and both folders.
  EXPECT_EQ(beside_the_tree(), (std::vector<std::string>{previous_folder(root_).filename().string(),
                                                         trial_marker_file(root_).filename().string()}));
  const MarkerRead trial = read_trial_marker(trial_marker_file(root_));
  ASSERT_TRUE(trial.marker.has_value()) << trial.error;
  // Both identities are read after the install, when the new tree is at the root. The state is
  // Installed because the new program has not been started yet.
  EXPECT_EQ(*trial.marker, (TrialMarker{TrialState::Installed, "1.4.4", "1.4.3", *folder_id(root_),
                                        *folder_id(previous_folder(root_))}));
  EXPECT_EQ(updater.trial_root(), root_);
  // The restart starts the same path, which now holds the new version.
  EXPECT_EQ(updater.program(), program_in(root_));
}

// Packages that are refused before anything of them is unpacked.
struct Untrusted {
  std::string name;
  // A function and not a string, because the table is built before any fixture exists: key,
  // package and server are there only once the test runs. It may also change what the server
  // publishes.
  std::function<std::string(UpdaterTest&)> signature;
  std::string said;
};

void PrintTo(const Untrusted& c, std::ostream* os) { *os << c.name; }

// The table's lambdas are not members of the fixture and cannot reach its protected members, so
// these accessors open up what they need.
class UpdaterRefusal : public UpdaterTest, public testing::WithParamInterface<Untrusted> {
 public:
  MinisignKey& key() { return key_; }
  TempDir& tmp() { return tmp_; }
  const fs::path& package_file() const { return package_file_; }
  UpdateServer& server() { return server_; }
};

TEST_P(UpdaterRefusal, InstallsNothingAndSaysSo) {
  const auto& c = GetParam();
  // The callback runs before the check, so a package it swaps in on the server is what the later
  // download receives.
  offer_signed(c.signature(*this));
  Updater updater(config());
  const CheckResult checked = updater.check();
  ASSERT_TRUE(checked.offer) << checked.error;
  Told told;
  const UpdateResult r = updater.download_and_install(checked.offer->handle, told.events_sink());
  EXPECT_FALSE(r.ok);
  // The row supplies the middle part; the wording around it is the same for each refusal after the
  // download.
  EXPECT_EQ(r.error, "the package was refused: " + c.said + "; nothing was installed");
  // The download itself went through; the refusal came after it, before any unpacking.
  EXPECT_EQ(told.events, (std::vector<std::string>{"start", "progress", "finish"}));
  EXPECT_EQ(version_at(root_), "1.4.3");
  EXPECT_TRUE(beside_the_tree().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, UpdaterRefusal,
    testing::Values(
        Untrusted{"other_key",
                  [](UpdaterTest& t) {
                    // The cast holds because the one test that calls these functions passes its
                    // own UpdaterRefusal object.
                    auto& self = static_cast<UpdaterRefusal&>(t);
                    // The second pair is stored under another name in the same folder, so it
                    // leaves the release key's files alone.
                    MinisignKey other(self.tmp().path(), "other");
                    return other.sign(self.package_file(), kSignedName);
                  },
                  "the package was signed with another key"},
        Untrusted{"tampered_package",
                  [](UpdaterTest& t) {
                    auto& self = static_cast<UpdaterRefusal&>(t);
                    // Signing comes before the swap, so the signature is genuine but belongs to
                    // other bytes than those the server then hands out.
                    const std::string signature = self.key().sign(self.package_file(), kSignedName);
                    // The server hands out another package under the signed one's name.
                    write_package(self.tmp().path() / "evil.tar.gz", user_package_entries("6.6.6"));
                    self.server().publish("/releases/corvane-1.4.4.tar.gz", read_file(self.tmp().path() / "evil.tar.gz"));
                    return signature;
                  },
                  "the package's signature does not match"},
        Untrusted{"tampered_trusted_comment",
                  [](UpdaterTest& t) {
                    auto& self = static_cast<UpdaterRefusal&>(t);
                    std::string signature = self.key().sign(self.package_file(), kSignedName);
                    // The first match lies in the trusted comment, since the signature lines are
                    // Base64 and contain no dots. "corvane 1.4.4 corvane-1.4.4.tar.gz" becomes
                    // "corvane 9.9.9 corvane-1.4.4.tar.gz". The package's own signature still
                    // fits, so the comment's signature is what fails.
                    const std::size_t at = signature.find("1.4.4");
                    signature.replace(at, 5, "9.9.9");
                    return signature;
                  },
                  "the trusted comment's signature does not match"},
        // The manifest is not signed; the trusted comment is, and must name what is offered.
        Untrusted{"comment_names_another_version",
                  [](UpdaterTest& t) {
                    auto& self = static_cast<UpdaterRefusal&>(t);
                    // Both signatures are valid here and the file name is right; 1.4.5 against the
                    // offered 1.4.4 is the sole difference.
                    return self.key().sign(self.package_file(), "corvane 1.4.5 corvane-1.4.4.tar.gz");
                  },
                  "the package is signed as version 1.4.5, not the offered 1.4.4"},
        Untrusted{"comment_names_another_file",
                  [](UpdaterTest& t) {
                    auto& self = static_cast<UpdaterRefusal&>(t);
                    // The version agrees, so the refusal rests on the file name, which is compared
                    // with the last part of the package address.
                    return self.key().sign(self.package_file(), "corvane 1.4.4 corvane-1.4.4-linux-aarch64.tar.gz");
                  },
                  "the package is signed as corvane-1.4.4-linux-aarch64.tar.gz, not the offered corvane-1.4.4.tar.gz"},
        Untrusted{"older_signed_package_offered_as_newer",
                  [](UpdaterTest& t) {
                    // A genuine, validly signed 1.4.2 with a known fault, renamed and offered as 1.4.4.
                    auto& self = static_cast<UpdaterRefusal&>(t);
                    const fs::path old = self.tmp().path() / "corvane-1.4.2.tar.gz";
                    write_package(old, user_package_entries("1.4.2", "corvane-1.4.2"));
                    // Version and file name both differ from the offer, and the message expected
                    // below names the version: that comparison comes first.
                    const std::string signature = self.key().sign(old, "corvane 1.4.2 corvane-1.4.2.tar.gz");
                    self.server().publish("/releases/corvane-1.4.4.tar.gz", read_file(old));
                    return signature;
                  },
                  "the package is signed as version 1.4.2, not the offered 1.4.4"},
        Untrusted{"comment_of_minisign_default",
                  [](UpdaterTest& t) {
                    auto& self = static_cast<UpdaterRefusal&>(t);
                    // A valid signature is not enough when its comment has another form. The
                    // message quotes the comment as it stands, tabs included.
                    return self.key().sign(self.package_file(), "timestamp:1700000000\tfile:corvane-1.4.4.tar.gz\thashed");
                  },
                  "the signature's trusted comment does not name the package (\"corvane <version> <file name>\" is needed, it "
                  "says \"timestamp:1700000000\tfile:corvane-1.4.4.tar.gz\thashed\")"},
        Untrusted{"garbage", [](UpdaterTest&) { return std::string("c2lnbmF0dXJl"); },
                  "the signature is not a minisign signature"}),
    [](const auto& info) { return info.param.name; });

TEST_F(UpdaterTest, AnOlderSignedPackageUnderItsOwnNameIsRefusedToo) {
  const fs::path old = tmp_.path() / "corvane-1.4.2.tar.gz";
  write_package(old, user_package_entries("1.4.2", "corvane-1.4.2"));
  server_.publish("/releases/corvane-1.4.2.tar.gz", read_file(old));
  // The address ends in the same file name that the comment gives, so comparing names finds
  // nothing wrong. The claim of 1.4.4 in the manifest against the signed 1.4.2 is what stops the
  // install.
  server_.offer("1.4.4", "/releases/corvane-1.4.2.tar.gz", key_.sign(old, "corvane 1.4.2 corvane-1.4.2.tar.gz"));
  Updater updater(config());
  const CheckResult checked = updater.check();
  ASSERT_TRUE(checked.offer) << checked.error;
  Told told;
  const UpdateResult r = updater.download_and_install(checked.offer->handle, told.events_sink());
  EXPECT_EQ(r.error, "the package was refused: the package is signed as version 1.4.2, not the offered 1.4.4; nothing was installed");
  EXPECT_EQ(version_at(root_), "1.4.3");
  EXPECT_TRUE(beside_the_tree().empty());
}

TEST_F(UpdaterTest, AnHttpPackageAddressIsRefusedWithoutAsking) {
  offer_signed(key_.sign(package_file_, kSignedName));
  UpdaterConfig c = config();
  c.loopback_allowed = false;  // as every release build
  Updater updater(c);
  const CheckResult checked = updater.check();
  // The check itself still works over plain HTTP to the test server. The setting bears on the
  // package address, which is examined when the install is asked for.
  ASSERT_TRUE(checked.offer) << checked.error;
  Told told;
  const UpdateResult r = updater.download_and_install(checked.offer->handle, told.events_sink());
  EXPECT_EQ(r.error, "the package address was refused: \"" + server_.url("/releases/corvane-1.4.4.tar.gz") +
                         "\" is not an https address; nothing was installed");
  EXPECT_TRUE(told.events.empty());
  // The address is judged before a connection for the package is made, so there is neither a
  // request nor a start event.
  EXPECT_EQ(server_.requests_for("/releases/corvane-1.4.4.tar.gz"), 0u);
  EXPECT_EQ(version_at(root_), "1.4.3");
  EXPECT_TRUE(beside_the_tree().empty());
}

// The old way named the package twice: checked by name, then unpacked by name. Whoever could write
// beside the tree could swap the file in between. Now there is no name to swap.
TEST_F(UpdaterTest, APackageReplacedBetweenTheCheckAndTheUnpackingChangesNothing) {
  offer_signed(key_.sign(package_file_, kSignedName));
  const fs::path evil = tmp_.path() / "evil.tar.gz";
  // It has the same top folder as the genuine package, so if it were unpacked it would install
  // normally and the tree's program would print 6.6.6.
  write_package(evil, user_package_entries("6.6.6", "corvane-1.4.4"));
  UpdaterConfig c = config();
  std::vector<std::string> replaced;
  // The updater calls this after verification and before unpacking. The lambda refers to this
  // test's locals, which outlive the updater's use of it.
  c.verified = [&] {
    // Every file beside the tree, and the old download name, now hold the unsigned package.
    for (const auto& e : fs::directory_iterator(root_.parent_path())) {
      if (e.is_regular_file()) {
        fs::copy_file(evil, e.path(), fs::copy_options::overwrite_existing);
        replaced.push_back(e.path().filename().string());
      }
    }
    fs::copy_file(evil, download_file(root_), fs::copy_options::overwrite_existing);
  };
  Updater updater(c);
  const CheckResult checked = updater.check();
  ASSERT_TRUE(checked.offer) << checked.error;
  Told told;
  const UpdateResult r = updater.download_and_install(checked.offer->handle, told.events_sink());
  // The install must succeed in spite of the planted files, since the bytes that were verified are
  // the ones unpacked.
  ASSERT_TRUE(r.ok) << r.error;
  // The package being installed had no name to find.
  EXPECT_TRUE(replaced.empty()) << replaced.front();
  EXPECT_EQ(version_at(root_), "1.4.4");
  EXPECT_EQ(version_at(previous_folder(root_)), "1.4.3");
}

TEST_F(UpdaterTest, WithoutAUsableKeyNoPackageIsTrusted) {
  offer_signed(key_.sign(package_file_, kSignedName));
  UpdaterConfig c = config();
  // An empty key does not hinder the check, which still makes an offer. The install is refused
  // before the download, so no package is fetched that could not be verified.
  c.public_key = "";
  Updater updater(c);
  const CheckResult checked = updater.check();
  ASSERT_TRUE(checked.offer) << checked.error;
  Told told;
  const UpdateResult r = updater.download_and_install(checked.offer->handle, told.events_sink());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "this build has no usable update key (no public key is set), so no package can be trusted");
  EXPECT_TRUE(told.events.empty());
  EXPECT_EQ(server_.requests_for("/releases/corvane-1.4.4.tar.gz"), 0u);
  EXPECT_EQ(version_at(root_), "1.4.3");
}

TEST_F(UpdaterTest, ASystemInstallIsOfferedButNeverChanged) {
  // The marker file is what tells a per-user tree from one owned by the package manager; removing
  // it turns this tree into a system install.
  fs::remove(root_ / kUserInstallMarker);
  offer_signed(key_.sign(package_file_, kSignedName));
  Updater updater(config());
  const CheckResult checked = updater.check();
  ASSERT_TRUE(checked.offer) << checked.error;
  EXPECT_FALSE(checked.offer->installable);
  EXPECT_EQ(checked.offer->reason, "system-install");
  // The page gets the same two facts in JSON, so it can explain the situation without trying an
  // install.
  const json offered = json::parse(offer_json(checked.offer));
  EXPECT_EQ(offered.at("installable"), false);
  EXPECT_EQ(offered.at("reason"), "system-install");

  Told told;
  const UpdateResult r = updater.download_and_install(checked.offer->handle, told.events_sink());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "this installation is managed by the system's package manager: install the new package instead");
  EXPECT_EQ(server_.requests_for("/releases/corvane-1.4.4.tar.gz"), 0u);
  EXPECT_EQ(version_at(root_), "1.4.3");
}

TEST_F(UpdaterTest, OneInstallAtATime) {
  // The package is held back until the second attempt has been answered.
  std::mutex m;
  std::condition_variable changed;
  bool asked = false;
  bool release = false;
  const std::string package = read_file(package_file_);
  // Holds its reply until `release` is set, which keeps the first install in the middle of its
  // download. It is declared after the mutex, condition and flags it captures, so it is destroyed
  // before them.
  FakeHttpServer slow([&](const FakeRequest&) {
    std::unique_lock lock(m);
    asked = true;
    changed.notify_all();
    changed.wait(lock, [&] { return release; });
    return FakeReply::with(200, "application/gzip", package);
  });
  // Written out here because offer() builds addresses on server_, while this package has to come
  // from the slow server.
  server_.set_manifest(200, json{{"version", "1.4.4"},
                                 {"platforms", {{std::string(platform_key()), {{"url", slow.url("/corvane-1.4.4.tar.gz")}, {"signature", key_.sign(package_file_, kSignedName)}}}}}}
                                .dump());
  Updater updater(config());
  const CheckResult checked = updater.check();
  ASSERT_TRUE(checked.offer) << checked.error;

  // Written by the other thread and read only after join(), so it needs no lock.
  UpdateResult first;
  std::thread running([&] {
    Told told;
    first = updater.download_and_install(checked.offer->handle, told.events_sink());
  });
  {
    // Waiting until the package has been asked for makes sure the first install is under way;
    // otherwise the second call might win and block on the download.
    std::unique_lock lock(m);
    changed.wait(lock, [&] { return asked; });
  }
  Told told;
  const UpdateResult second = updater.download_and_install(checked.offer->handle, told.events_sink());
  EXPECT_FALSE(second.ok);
  EXPECT_EQ(second.error, "an update is already being installed");
  // The refused attempt reports no events, so a page listening to it does not see the progress of
  // the other install.
  EXPECT_TRUE(told.events.empty());
  {
    // The flag changes under the mutex the handler waits with, so the wake-up cannot slip in
    // between its test of the flag and its sleep.
    std::lock_guard lock(m);
    release = true;
  }
  changed.notify_all();
  running.join();
  EXPECT_TRUE(first.ok) << first.error;
  EXPECT_EQ(version_at(root_), "1.4.4");

  // Once installed, this process runs the old program on the new tree: nothing more is installed
  // until it starts again.
  const UpdateResult third = updater.download_and_install(checked.offer->handle, told.events_sink());
  EXPECT_FALSE(third.ok);
  EXPECT_EQ(third.error, "the new version is already installed: start the program again to use it");
  // A second install would have moved the 1.4.4 tree into the previous version's place and lost
  // 1.4.3, the version a rollback needs.
  EXPECT_EQ(version_at(previous_folder(root_)), "1.4.3");
}

TEST_F(UpdaterTest, AnUnknownHandleIsRefused) {
  Updater updater(config());
  Told told;
  // No check has been made, so this updater has given out no handle at all.
  const UpdateResult r = updater.download_and_install("7", told.events_sink());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "no update was found under this handle: check for updates again");
}

TEST_F(UpdaterTest, AMissingPackageInstallsNothing) {
  // The signature is a good one, so the missing file is what the attempt runs into.
  server_.offer("1.4.4", "/releases/missing.tar.gz", key_.sign(package_file_, kSignedName));
  Updater updater(config());
  const CheckResult checked = updater.check();
  ASSERT_TRUE(checked.offer);
  Told told;
  const UpdateResult r = updater.download_and_install(checked.offer->handle, told.events_sink());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "the package download was answered with HTTP 404; nothing was installed");
  // Start is not reported for an error reply: the status is looked at before the body counts as a
  // package.
  EXPECT_TRUE(told.events.empty());
  EXPECT_EQ(version_at(root_), "1.4.3");
  EXPECT_TRUE(beside_the_tree().empty());
}

}  // namespace
}  // namespace corvane::update
