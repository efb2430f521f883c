// The real corvane-service binary: saves, registrations with the admin command, usage events,
// manifests, limits, CORS and reflector dashboards read from fake reflectors on 127.0.0.1.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <thread>

#include "storage/storage.hpp"
#include "test_support.hpp"

namespace corvane::service {
namespace {

using namespace testing_support;
using Json = nlohmann::ordered_json;

// Starts the real service binary on a temporary folder and drives it from outside. Tests send HTTP
// requests to the port it reports, run the admin command with the same environment, and open the
// same database to see what a save left behind. The dashboard tests add FakeReflector, a local web
// server whose hit counters show when the service answered from its cache or refused an address.
// Registration comes before approval, and approval yields the key that saves need.
class RunningService {
 public:
  // Port 0 lets the system choose a free port, so several services can run side by side. The extra
  // settings go in last and may replace the ones above. The process starts only once env_ is
  // complete, which is why process_ is an optional filled here.
  explicit RunningService(Backend backend, Environment extra = {}) {
    database_ = database_for(backend, dir_.path());
    env_ = {{"CORVANE_SERVICE_DATABASE", database_}, {"CORVANE_SERVICE_PORT", "0"},
            {"CORVANE_SERVICE_MANIFESTS", (dir_.path() / "manifests").string()}};
    for (auto& [k, v] : extra) env_[k] = v;
    process_.emplace(ServiceProcess::Options{.binary = CORVANE_SERVICE_BINARY, .env = env_, .folder = dir_.path()});
  }

  // Each call gives a new client with its own connection. The test with many threads relies on
  // this, as every thread makes its own.
  httplib::Client client() const {
    httplib::Client c("127.0.0.1", process_->port());
    c.set_read_timeout(30, 0);
    return c;
  }

  // Takes args by value so that the program's path can be put in front. The command gets the
  // service's own environment, and so works on the same database while the service is running.
  CommandResult admin(std::vector<std::string> args) const {
    args.insert(args.begin(), CORVANE_SERVICE_BINARY);
    return run_command(args, env_, dir_.path());
  }

  // Registers the callsign, approves it with the admin command and gives its key.
  std::string approved_key(const std::string& callsign) {
    auto c = client();
    const Json form = {{"callsign", callsign}, {"cracCertificate", "A1234"}, {"qth", "江苏南京"}, {"repeater", "YSF-46004"}};
    const auto res = c.Post("/api/profiles/register", form.dump(), "application/json");
    // This helper returns a value, and gtest's ASSERT macros work only in functions returning
    // void, so a failed step throws instead and fails the calling test.
    if (!res || res->status != 200) throw std::runtime_error("registration failed");
    const auto file = dir_.path() / ("key-" + callsign + ".json");
    const auto approved = admin({"registrations", "approve", callsign, "--out", file.string()});
    if (approved.exit_code != 0) throw std::runtime_error("approve failed: " + approved.err);
    // The key is taken from the file named by --out, not from the command's printed output.
    return Json::parse(read_file(file))["key"].get<std::string>();
  }

  // The stored data, read the way the service reads it.
  Storage storage() const { return Storage(open_driver(database_, 1)); }
  const std::filesystem::path& folder() const { return dir_.path(); }
  ServiceProcess& process() { return *process_; }

 private:
  // Members are destroyed in reverse order: process_ goes before dir_, so the service's handle is
  // gone before the folder that it works in.
  TempDir dir_;
  std::string database_;
  Environment env_;
  std::optional<ServiceProcess> process_;
};

// Builds the body of a save with serials from 1 to records. The tag goes into ids, remarks and the
// activity's name, so a test can tell which save a stored record came from. The minute uses i % 10
// to stay one digit: record 10 gets 20:00, not the malformed 20:010.
Json net(const std::string& activity, int records, const std::string& tag) {
  Json list = Json::array();
  for (int i = 1; i <= records; ++i) {
    list.push_back({{"id", tag + "-" + std::to_string(i)}, {"serial", i}, {"callsign", "BG" + std::to_string(i) + "ZZ"},
                    {"time", "2024-03-24T20:0" + std::to_string(i % 10)}, {"qth", "南京"}, {"remarks", tag}});
  }
  return {{"activityId", activity}, {"activityConfig", {{"name", "Net " + tag}}}, {"records", list},
          {"profileStats", {{"entries", 1}}}, {"client", {{"savedAt", "2024-03-24T12:00:00.000Z"}}}};
}

// Percent-encodes every byte except the unreserved characters, so that a whole address fits into
// one query value. For example ':' is 0x3A and becomes %3A, and a Chinese character becomes three
// such groups, one for each UTF-8 byte.
std::string encoded(const std::string& text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  // unsigned char matters: a negative char would make the isalnum call undefined and c >> 4 a
  // negative index into hex.
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// No response gives a null value and a body that is not JSON a discarded one, because the third
// argument turns off parse exceptions. Tests therefore check res first where a missing response
// should be reported as such.
Json body_of(const httplib::Result& res) {
  if (!res) return Json();
  return Json::parse(res->body, nullptr, false);
}

// ---- On SQLite and on PostgreSQL --------------------------------------------------------------

class ServiceFlowTest : public testing::TestWithParam<Backend> {
 protected:
  // The PostgreSQL check comes before emplace, and service_ is an optional so that the service
  // starts here and not when the fixture is built.
  void SetUp() override {
    if (GetParam() == Backend::postgresql) SKIP_WITHOUT_POSTGRES();
    service_.emplace(GetParam());
  }
  std::optional<RunningService> service_;
};

TEST_P(ServiceFlowTest, RegisterApproveAndSaveALogThatLaterSavesReplace) {
  auto http = service_->client();
  // The callsign is sent in lower case, while the headers, the admin command and the storage
  // lookup below use BG4ABC: registration has to bring it to upper case.
  const Json form = {{"callsign", "bg4abc"}, {"cracCertificate", "A1234"}, {"qth", "江苏南京"}, {"repeater", "YSF-46004"}};
  auto res = http.Post("/api/profiles/register", form.dump(), "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(body_of(res)["ok"], true);
  EXPECT_EQ(body_of(res)["status"], "pending");

  // Before approval the registration headers alone say where the registration stands.
  const httplib::Headers registration_headers = {{"x-ham-callsign", "BG4ABC"}, {"x-ham-crac-certificate", "A1234"}};
  res = http.Post("/api/checkins", registration_headers, net("act", 3, "one").dump(), "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 403);
  EXPECT_EQ(body_of(res)["ok"], false);
  EXPECT_NE(body_of(res)["error"].get<std::string>().find("under review"), std::string::npos);

  const auto listed = service_->admin({"registrations", "list"});
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  EXPECT_NE(listed.out.find("BG4ABC"), std::string::npos);
  const auto file = service_->folder() / "bg4abc.json";
  const auto approved = service_->admin({"registrations", "approve", "BG4ABC", "--out", file.string()});
  ASSERT_EQ(approved.exit_code, 0) << approved.err;
  const std::string key = Json::parse(read_file(file))["key"].get<std::string>();

  // Sending the same form again after approval reports the standing registration and does not put
  // it back to pending.
  res = http.Post("/api/profiles/register", form.dump(), "application/json");
  EXPECT_EQ(body_of(res)["status"], "approved");

  // Blanks around a pasted key must not make it invalid.
  const httplib::Headers with_key = {{"x-ham-profile-key", "  " + key + "  "}};
  res = http.Post("/api/checkins", with_key, net("act", 3, "one").dump(), "application/json");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  EXPECT_EQ(body_of(res)["ok"], true);
  EXPECT_EQ(body_of(res)["recordCount"], 3);

  // The same activity id with fewer records: were saves merged, the third record of the first save
  // would survive and the stored count would be 3.
  res = http.Post("/api/checkins", with_key, net("act", 2, "two").dump(), "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(body_of(res)["recordCount"], 2);

  auto storage = service_->storage();
  // at(0) throws when no registration is found, so the test fails here and not on an invalid
  // reference.
  const auto registration = storage.registrations_by_callsign("BG4ABC").at(0);
  const auto stored = storage.activity(registration.id, "act");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->save_count, 2);
  EXPECT_EQ(stored->activity_name, "Net two");
  ASSERT_EQ(stored->records.size(), 2u);
  // ordered_json compares objects in key order too, so the stored record must have the same fields
  // in the same order as the one sent.
  EXPECT_EQ(Json::parse(stored->records[1].body), net("act", 2, "two")["records"][1]);
}

TEST_P(ServiceFlowTest, SavesWithoutAValidKeyAreRefusedAndStoreNothing) {
  const std::string key = service_->approved_key("BG4ABC");
  auto http = service_->client();
  struct Case {
    httplib::Headers headers;
    int status;
    const char* error_part;
  };
  // All four are 401, and only the text tells them apart: nothing sent, an unknown key, a
  // registered callsign without its key, and a callsign never registered. The third shows that an
  // approved callsign alone does not allow a save.
  for (const auto& c : std::vector<Case>{
           {{}, 401, "No verification key"},
           {{{"x-ham-profile-key", "0123456789abcdef0123456789abcdef"}}, 401, "unknown or no longer valid"},
           {{{"x-ham-callsign", "BG4ABC"}}, 401, "Import the verification key"},
           {{{"x-ham-callsign", "BD7NEW"}}, 401, "not registered"}}) {
    const auto res = http.Post("/api/checkins", c.headers, net("act", 1, "x").dump(), "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status) << res->body;
    EXPECT_NE(body_of(res)["error"].get<std::string>().find(c.error_part), std::string::npos) << res->body;
  }
  // A body that cannot be read loses nothing of the earlier save.
  const httplib::Headers with_key = {{"x-ham-profile-key", key}};
  ASSERT_EQ(http.Post("/api/checkins", with_key, net("act", 4, "kept").dump(), "application/json")->status, 200);
  // records is a string where a list is expected. The activity id is that of the earlier save, so
  // a service that cleared the old records before checking the new ones would be caught below.
  const auto bad = http.Post("/api/checkins", with_key, R"({"activityId":"act","records":"no"})", "application/json");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 400);
  auto storage = service_->storage();
  const auto stored = storage.activity(storage.registrations_by_callsign("BG4ABC").at(0).id, "act");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->records.size(), 4u);
  // Still 1: neither the refused requests nor the unreadable body counted as a save.
  EXPECT_EQ(stored->save_count, 1);
}

TEST_P(ServiceFlowTest, UsageEventsAreKeptAsDailyTotals) {
  auto http = service_->client();
  const Json start = {{"event", "app-start"},
                      {"client", {{"appVersion", "V1.04.03"}, {"edition", "local-web"}, {"language", "zh"},
                                  {"installId", "5b0f3c3e-8f7e-4a55-9d7c-1f2e3d4c5b6a"}}},
                      {"controlCallsign", "BG4ABC"}};
  for (int i = 0; i < 3; ++i) {
    const auto res = http.Post("/api/client-events", start.dump(), "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
  }
  // The name has capitals and a blank, unlike app-start, and is refused instead of opening a total
  // of its own.
  EXPECT_EQ(http.Post("/api/client-events", "{\"event\":\"Bad Name\"}", "application/json")->status, 400);
  const auto totals = service_->admin({"events", "--days", "1"});
  ASSERT_EQ(totals.exit_code, 0) << totals.err;
  // Three equal events make one line ending in the count 3, not three lines. The leading tab shows
  // that another column stands before the event name.
  EXPECT_NE(totals.out.find("\tapp-start\tV1.04.03\tlocal-web\tzh\t3\n"), std::string::npos) << totals.out;
  // The install id was sent with each event but must not show up in the totals.
  EXPECT_EQ(totals.out.find("5b0f3c3e"), std::string::npos);
}

// Runs every TEST_P above once for each backend, with backend_name supplying the suffix of the
// test's name.
INSTANTIATE_TEST_SUITE_P(Backends, ServiceFlowTest, testing::Values(Backend::sqlite, Backend::postgresql), backend_name);

// ---- Limits, CORS, manifests, base path (SQLite) ------------------------------------------------

TEST(ServiceLimitsTest, BodyOverTheLimitIsRefusedWithAnEnvelope) {
  RunningService service(Backend::sqlite, {{"CORVANE_SERVICE_MAX_BODY_BYTES", "4096"}});
  auto http = service.client();
  // 5000 bytes against a limit of 4096. Blanks are not JSON either, so the 413 also shows that
  // size is judged before content.
  const auto res = http.Post("/api/client-events", std::string(5000, ' '), "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 413);
  EXPECT_EQ(body_of(res)["ok"], false);
  EXPECT_NE(body_of(res)["error"].get<std::string>().find("too large"), std::string::npos);
  // The service goes on serving.
  EXPECT_EQ(service.client().Get("/api/health")->status, 200);
}

TEST(ServiceLimitsTest, ClientsOverTheirRateGet429WithRetryAfterWhileOthersGoOn) {
  // At 0.01 per second one token takes 100 s, so once the burst of 3 is spent the bucket stays
  // empty for as long as the test runs.
  RunningService service(Backend::sqlite, {{"CORVANE_SERVICE_RATE_PER_SECOND", "0.01"},
                                           {"CORVANE_SERVICE_RATE_BURST", "3"},
                                           {"CORVANE_SERVICE_TRUST_FORWARDED", "1"}});
  auto http = service.client();
  const httplib::Headers first = {{"X-Forwarded-For", "198.51.100.7, 203.0.113.1"}};
  // Health checks draw on the same bucket as other calls: these three use up the burst, and the
  // POST to another path is the fourth request.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(http.Get("/api/health", first)->status, 200) << i;
  const auto refused = http.Post("/api/client-events", first, R"({"event":"app-start"})", "application/json");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 429);
  EXPECT_EQ(body_of(refused)["ok"], false);
  // One request per 100 s: the wait is up to 100 s, less whatever refilled meanwhile.
  ASSERT_TRUE(refused->has_header("Retry-After"));
  const int retry_after = std::stoi(refused->get_header_value("Retry-After"));
  // The lower bound leaves room for a slow machine: 5 s after the burst 0.05 of a token is back,
  // and the remaining 0.95 takes 95 s.
  EXPECT_GE(retry_after, 90);
  EXPECT_LE(retry_after, 100);
  // The proxy's own entry identifies the client, so another client behind it goes on.
  auto other = service.client();
  EXPECT_EQ(other.Get("/api/health", {{"X-Forwarded-For", "203.0.113.2"}})->status, 200);
}

TEST(ServiceLimitsTest, ManyConsolesConnectingAtOnceAreAllAnswered) {
  RunningService service(Backend::sqlite, {{"CORVANE_SERVICE_RATE_PER_SECOND", "0"}});
  constexpr int kClients = 100;
  std::atomic<int> answered{0};
  // Holds the threads back until all have been created, so that their connections arrive close
  // together and not one after another.
  std::atomic<bool> go{false};
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&] {
      auto http = service.client();
      while (!go) std::this_thread::yield();
      const auto res = http.Post("/api/client-events", R"({"event":"app-start"})", "application/json");
      // A dropped connection gives an empty res, so only clients that really got a 200 are
      // counted.
      if (res && res->status == 200) ++answered;
    });
  }
  go = true;
  for (auto& c : clients) c.join();
  EXPECT_EQ(answered, kClients);
}

TEST(ServiceCorsTest, TheConsolesOriginMaySendJsonAndIdentificationHeaders) {
  RunningService service(Backend::sqlite);
  auto http = service.client();
  // A browser sends such an OPTIONS request by itself before a cross-origin POST with a JSON body
  // or a custom header, and sends the POST only if the reply allows the origin, method and
  // headers.
  const httplib::Headers preflight = {{"Origin", "http://127.0.0.1:37175"},
                                      {"Access-Control-Request-Method", "POST"},
                                      {"Access-Control-Request-Headers", "content-type,x-ham-profile-key"}};
  auto res = http.Options("/api/checkins", preflight);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 204);
  EXPECT_EQ(res->get_header_value("Access-Control-Allow-Origin"), "http://127.0.0.1:37175");
  EXPECT_NE(res->get_header_value("Access-Control-Allow-Headers").find("x-ham-profile-key"), std::string::npos);
  EXPECT_NE(res->get_header_value("Access-Control-Allow-Methods").find("POST"), std::string::npos);

  res = http.Options("/api/checkins", {{"Origin", "https://evil.example"}, {"Access-Control-Request-Method", "POST"}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 403);
  EXPECT_FALSE(res->has_header("Access-Control-Allow-Origin"));

  res = http.Post("/api/client-events", {{"Origin", "http://127.0.0.1:37175"}}, R"({"event":"app-start"})", "application/json");
  EXPECT_EQ(res->get_header_value("Access-Control-Allow-Origin"), "http://127.0.0.1:37175");
  res = http.Post("/api/client-events", {{"Origin", "https://evil.example"}}, R"({"event":"app-start"})", "application/json");
  // Without this header a browser keeps the reply from the calling page, whatever its status. The
  // preflight does not cover this case, since simple requests are sent without one.
  EXPECT_FALSE(res->has_header("Access-Control-Allow-Origin"));
}

TEST(ServiceManifestTest, ManifestsComeFromTheFolderAsTheyAre) {
  RunningService service(Backend::sqlite);
  auto http = service.client();
  // Nothing has been written to the manifests folder yet, and the two paths answer differently: an
  // absent update manifest is 204, no content, while an absent desktop manifest is a 404 with an
  // error envelope.
  auto res = http.Get("/updates/latest.json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 204);
  res = http.Get("/desktop-latest.json");
  EXPECT_EQ(res->status, 404);
  EXPECT_EQ(body_of(res)["ok"], false);

  const Json desktop = {{"version", "1.4.4"}, {"displayVersion", "V1.04.04"}, {"downloadPage", "https://example.org/download"}};
  // Written while the service runs and after a 404 for the same path, so the service must look at
  // the folder again on a later request and not remember that the file was absent.
  write_file(service.folder() / "manifests" / "desktop-latest.json", desktop.dump(2));
  const Json release = {{"version", "1.4.4"}, {"notes", "修复"}, {"pub_date", "2024-03-24T00:00:00Z"},
                        {"platforms", {{"windows-x86_64", {{"url", "https://example.org/c.msi"}, {"signature", "sig"}}}}}};
  write_file(service.folder() / "manifests" / "updates" / "latest.json", release.dump());
  res = http.Get("/desktop-latest.json");
  ASSERT_EQ(res->status, 200);
  // The file was written with indentation and is compared as parsed JSON, so whitespace does not
  // matter, but the order of the keys does.
  EXPECT_EQ(body_of(res), desktop);
  EXPECT_NE(res->get_header_value("Content-Type").find("application/json"), std::string::npos);
  res = http.Get("/updates/latest.json");
  ASSERT_EQ(res->status, 200);
  EXPECT_EQ(body_of(res), release);

  // A file cut off in the middle, as from an unfinished copy: the service must report it and not
  // pass the broken text on to clients.
  write_file(service.folder() / "manifests" / "desktop-latest.json", "{\"version\":");
  res = http.Get("/desktop-latest.json");
  EXPECT_EQ(res->status, 500);
  EXPECT_NE(body_of(res)["error"].get<std::string>().find("not valid JSON"), std::string::npos);
}

TEST(ServiceRoutesTest, BasePathPrefixesEveryCallAndUnknownPathsGetAnEnvelope) {
  RunningService service(Backend::sqlite, {{"CORVANE_SERVICE_BASE_PATH", "/checkin"}});
  auto http = service.client();
  EXPECT_EQ(http.Get("/checkin/api/health")->status, 200);
  EXPECT_EQ(http.Get("/checkin/updates/latest.json")->status, 204);
  const auto res = http.Get("/api/health");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 404);
  EXPECT_EQ(body_of(res)["ok"], false);
  // httplib treats route patterns as regular expressions, where a bare dot matches any character.
  // The X shows that the dot in the manifest's route is taken literally.
  EXPECT_EQ(http.Get("/checkin/desktop-latestXjson")->status, 404);
}

// ---- Reflector dashboards ------------------------------------------------------------------------

// A reflector's web server on 127.0.0.1, counting the pages it serves.
class FakeReflector {
 public:
  FakeReflector() {
    server_.Get("/ysf/", [this](const httplib::Request&, httplib::Response& res) {
      ++ysf_hits;
      res.set_content(fixture("ysfreflector.html"), "text/html; charset=utf-8");
    });
    server_.Get("/xlx/index.php", [this](const httplib::Request&, httplib::Response& res) {
      ++xlx_hits;
      res.set_content(fixture("xlx.html"), "text/html");
    });
    server_.Get("/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/ysf/"); });
    server_.Get("/inside", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("http://127.0.0.2:9/secret");
    });
    server_.Get("/broken", [](const httplib::Request&, httplib::Response& res) {
      res.status = 500;
      res.set_content("oops", "text/plain");
    });
    // Binding happens in the constructor, before the thread starts, so url() has the real port as
    // soon as the object exists.
    port_ = server_.bind_to_any_port("127.0.0.1");
    // Bound and listening already: connections wait in the backlog until the loop runs.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~FakeReflector() {
    // stop comes first: listen_after_bind returns only when the server is stopped, and join would
    // otherwise wait forever.
    server_.stop();
    thread_.join();
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  // Atomic because the handlers run on the server's threads while the test reads the counts.
  std::atomic<int> ysf_hits{0};
  std::atomic<int> xlx_hits{0};

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

class ServiceDashboardTest : public testing::Test {
 protected:
  std::string ysf_target(const std::string& url) { return "/api/ysf/last-heard?url=" + encoded(url); }

  FakeReflector reflector_;
  RunningService service_{Backend::sqlite,
                          {{"CORVANE_SERVICE_DASHBOARD_ALLOW", "127.0.0.1"},
                           {"CORVANE_SERVICE_DASHBOARD_CACHE_SECONDS", "600"}}};
};

TEST_F(ServiceDashboardTest, YsfRowsComeInTheFormTheConsoleReadsAndManyAsksCostOneFetch) {
  auto http = service_.client();
  for (int i = 0; i < 3; ++i) {
    const auto res = http.Get(ysf_target(reflector_.url("/ysf/")));
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    const Json body = body_of(res);
    EXPECT_EQ(body["ok"], true);
    ASSERT_EQ(body["rows"].size(), 4u);
    // Fields the page has no value for, radio and stream here, are still sent as empty strings, so
    // each row keeps the same keys in the same order.
    EXPECT_EQ(body["rows"][0],
              Json({{"callsign", "BG4TST"}, {"timeText", "2024-03-24 13:41:07"}, {"status", "TX"}, {"radio", ""},
                    {"gateway", "BH4GW1"}, {"target", "ALL"}, {"stream", ""}}));
  }
  EXPECT_EQ(reflector_.ysf_hits, 1);
}

TEST_F(ServiceDashboardTest, DstarRowsOfTheAskedModule) {
  auto http = service_.client();
  const std::string url = encoded(reflector_.url("/xlx/index.php"));
  // The module is asked for in lower case, and the rows carry it as C.
  auto res = http.Get("/api/dstar/last-heard?url=" + url + "&module=c");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  const Json rows = body_of(res)["rows"];
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], Json({{"callsign", "BG4DST"}, {"timeText", "2024-03-24 13:42"}, {"module", "C"},
                           {"isSpeaking", true}, {"suffix", "ID51"}, {"via", "BG4DST B"}}));
  res = http.Get("/api/dstar/last-heard?url=" + url + "&module=E");
  EXPECT_EQ(body_of(res)["rows"].size(), 1u);
  // Both modules came from a single fetch: the cache is kept per page, and rows are picked by
  // module afterwards.
  EXPECT_EQ(reflector_.xlx_hits, 1);
  res = http.Get("/api/dstar/last-heard?url=" + url + "&module=EE");
  EXPECT_EQ(res->status, 400);
  EXPECT_NE(body_of(res)["error"].get<std::string>().find("one letter"), std::string::npos);
}

TEST_F(ServiceDashboardTest, RedirectsAreFollowedOnlyToAllowedAddresses) {
  auto http = service_.client();
  auto res = http.Get(ysf_target(reflector_.url("/moved")));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200) << res->body;
  EXPECT_EQ(body_of(res)["rows"].size(), 4u);
  // The first address is allowed and only the redirect's target is not, so the policy has to be
  // applied again at each hop. The answer is 400, as for a forbidden address asked for directly,
  // and not the 502 of a failed dashboard.
  res = http.Get(ysf_target(reflector_.url("/inside")));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
  EXPECT_NE(body_of(res)["error"].get<std::string>().find("private network"), std::string::npos);
}

TEST_F(ServiceDashboardTest, FailuresOfTheDashboardAreEnvelopes) {
  auto http = service_.client();
  auto res = http.Get(ysf_target(reflector_.url("/broken")));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 502);
  EXPECT_EQ(body_of(res)["ok"], false);
  EXPECT_NE(body_of(res)["error"].get<std::string>().find("HTTP 500"), std::string::npos);
  // A port where nothing listens.
  res = http.Get(ysf_target("http://127.0.0.1:9/"));
  EXPECT_EQ(res->status, 502);
  EXPECT_NE(body_of(res)["error"].get<std::string>().find("Dashboard 网络请求失败"), std::string::npos);
  // From here the request itself is at fault, with no address at all and then a scheme other than
  // HTTP, so the status is 400. The cases above are 502 because the dashboard failed.
  res = http.Get("/api/ysf/last-heard");
  EXPECT_EQ(res->status, 400);
  res = http.Get(ysf_target("ftp://127.0.0.1/"));
  EXPECT_EQ(res->status, 400);
}

TEST(ServiceDashboardPolicyTest, LoopbackDashboardsAreRefusedUnlessAllowed) {
  FakeReflector reflector;
  RunningService service(Backend::sqlite);
  const auto res = service.client().Get("/api/ysf/last-heard?url=" + encoded(reflector.url("/ysf/")));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
  EXPECT_NE(body_of(res)["error"].get<std::string>().find("private network"), std::string::npos);
  // The refusal must come before any connection: a fetch whose result was then discarded would
  // also give the 400 but would count a hit here.
  EXPECT_EQ(reflector.ysf_hits, 0);
}

// ---- Start and stop --------------------------------------------------------------------------------

TEST(ServiceStartTest, BadSettingsEndTheStartNamingTheSetting) {
  TempDir dir;
  const auto res = run_command({CORVANE_SERVICE_BINARY}, {{"CORVANE_SERVICE_PORT", "http"}}, dir.path());
  // Exit code 2 stands for a bad setting, while the tests below expect 1 when the settings are
  // well formed but the database or the port cannot be had.
  EXPECT_EQ(res.exit_code, 2);
  EXPECT_NE(res.err.find("CORVANE_SERVICE_PORT"), std::string::npos) << res.err;
  // The port is valid this time, so the allow entry is the only thing to complain about. The
  // message must quote the entry itself.
  const auto allow = run_command({CORVANE_SERVICE_BINARY}, {{"CORVANE_SERVICE_PORT", "0"}, {"CORVANE_SERVICE_DASHBOARD_ALLOW", "intranet"}}, dir.path());
  EXPECT_EQ(allow.exit_code, 2);
  EXPECT_NE(allow.err.find("intranet"), std::string::npos) << allow.err;
}

TEST(ServiceStartTest, UnreachableDatabaseEndsTheStartWithItsReason) {
  TempDir dir;
  const auto res = run_command({CORVANE_SERVICE_BINARY},
                               {{"CORVANE_SERVICE_PORT", "0"},
                                {"CORVANE_SERVICE_DATABASE", "postgresql://nobody@/none?host=" + dir.path().string()}},
                               dir.path());
  EXPECT_EQ(res.exit_code, 1);
  EXPECT_NE(res.err.find("cannot connect to PostgreSQL"), std::string::npos) << res.err;
}

TEST(ServiceStartTest, ATakenPortEndsTheStart) {
  RunningService first(Backend::sqlite);
  TempDir dir;
  const auto res = run_command({CORVANE_SERVICE_BINARY},
                               {{"CORVANE_SERVICE_PORT", std::to_string(first.process().port())},
                                {"CORVANE_SERVICE_DATABASE", "sqlite:" + (dir.path() / "x.db").string()}},
                               dir.path());
  EXPECT_EQ(res.exit_code, 1);
  EXPECT_NE(res.err.find("cannot listen"), std::string::npos) << res.err;
}

TEST(ServiceStartTest, TermStopsTheServiceCleanly) {
  RunningService service(Backend::sqlite);
  // Exit code 0 together with the word in the error output shows that the service ran through its
  // own shutdown and was not simply killed.
  EXPECT_EQ(service.process().stop(), 0);
  EXPECT_NE(service.process().errors().find("stopped"), std::string::npos);
}

}  // namespace
}  // namespace corvane::service
