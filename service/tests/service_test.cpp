// The real corvane-service binary: saves, registrations with the admin command, usage events,
// manifests, limits, CORS and reflector dashboards read from fake reflectors on 127.0.0.1.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <pqxx/pqxx>
#include <map>
#include <regex>
#include <nlohmann/json.hpp>
#include <thread>

#include "storage/storage.hpp"
#include "support/running_service.hpp"
#include "test_support.hpp"

namespace corvane::service {
namespace {

using namespace testing_support;
using Json = nlohmann::ordered_json;

// These tests start the real service binary, speak HTTP to it and check the answers, the admin
// command's output and, in places, the database itself. The flow tests run once per storage
// backend, while the bounds, limits and dashboard tests use SQLite with settings passed as
// environment variables. Saves are built by net, whose tag marks which save a stored record came
// from. Requests go through an HTTP client, or through raw sockets where a test needs an
// unfinished, oversized or idle connection. Dashboard tests add a local web server that plays the
// reflector and counts its page views.
Json net(const std::string& activity, int records, const std::string& tag) {
  Json list = Json::array();
  // Ids and serials start at 1 while the list index starts at 0, so records[1] is serial 2. The
  // minute is i % 10: record 12 gets 20:02, so times repeat in longer lists.
  for (int i = 1; i <= records; ++i) {
    list.push_back({{"id", tag + "-" + std::to_string(i)}, {"serial", i}, {"callsign", "BG" + std::to_string(i) + "ZZ"},
                    {"time", "2024-03-24T20:0" + std::to_string(i % 10)}, {"qth", "南京"}, {"remarks", tag}});
  }
  // The savedAt time is the same in each body from this helper. A second save with an equal time
  // still replaces the first; tests about late saves set their own times.
  return {{"activityId", activity}, {"activityConfig", {{"name", "Net " + tag}}}, {"records", list},
          {"profileStats", {{"entries", 1}}}, {"client", {{"savedAt", "2024-03-24T12:00:00.000Z"}}}};
}

std::string encoded(const std::string& text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  // The bytes are taken as unsigned: a UTF-8 byte above 127 would be negative as a signed char,
  // which isalnum does not accept and which would give a wrong table index.
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // High half first, then low half: ':' is 0x3A, so 3 gives '3' and 10 gives 'A'.
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Peers that close early must not end the test program.
const bool kNoSigpipe = [] {
  // This runs while the program's globals are initialised, before main, so the signal is already
  // ignored when the first test opens a socket.
  signal(SIGPIPE, SIG_IGN);
  return true;
}();

// A new TCP connection to the port on 127.0.0.1: its socket, or -1 when it cannot be made.
int loopback_connection(int port) {
  // The caller owns the returned socket and has to close it.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // Port and address go into the structure in network byte order.
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Sends the text on a new connection and gives back everything the service answers before it
// closes the connection or stops writing for five seconds.
std::string raw_exchange(int port, const std::string& text) {
  const int fd = loopback_connection(port);
  // A failed connection gives an empty reply, which then fails the caller's check of the status
  // line.
  if (fd < 0) return {};
  (void)::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
  std::string reply;
  char buffer[4096];
  for (;;) {
    // The five seconds start again for each piece, so a reply that keeps coming may take longer in
    // total. A time-out gives 0 and an error -1; both end the loop with what has arrived so far.
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) != 1) break;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    // Zero means the peer closed the connection, a negative value an error such as a reset.
    if (n <= 0) break;
    reply.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return reply;
}

// A missing response gives a null value, and a body that is not JSON gives a discarded value
// instead of an exception from the parser.
Json body_of(const httplib::Result& res) {
  if (!res) return Json();
  return Json::parse(res->body, nullptr, false);
}

// ---- On SQLite and on PostgreSQL --------------------------------------------------------------

class ServiceFlowTest : public testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    // The skip comes before the service is started, so a machine without PostgreSQL does not try
    // to launch one on it.
    if (GetParam() != Backend::sqlite) SKIP_WITHOUT_POSTGRES();
    service_.emplace(GetParam());
  }
  // Optional because the backend is known only once SetUp can read the parameter; it stays empty
  // when the test is skipped.
  std::optional<RunningService> service_;
};

TEST_P(ServiceFlowTest, RegisterApproveAndSaveALogThatLaterSavesReplace) {
  auto http = service_->client();
  // The callsign is sent in lower case; the steps below find the same registration as BG4ABC.
  const Json form = {{"callsign", "bg4abc"}, {"cracCertificate", "A1234"}, {"qth", "江苏南京"}, {"repeater", "YSF-46004"}};
  auto res = http.Post("/api/profiles/register", form.dump(), "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(body_of(res)["ok"], true);
  EXPECT_EQ(body_of(res)["status"], "pending");

  // Before approval the registration headers alone say where the registration stands.
  const httplib::Headers registration_headers = {{"x-ham-callsign", "BG4ABC"}, {"x-ham-crac-certificate", "A1234"}};
  // The registration exists but is not approved, so the answer is 403, unlike the 401 for a
  // callsign that is not registered.
  res = http.Post("/api/checkins", registration_headers, net("act", 3, "one").dump(), "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 403);
  EXPECT_EQ(body_of(res)["ok"], false);
  EXPECT_NE(body_of(res)["error"].get<std::string>().find("under review"), std::string::npos);

  // The admin command works on the database while the service is running.
  const auto listed = service_->admin({"registrations", "list"});
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  EXPECT_NE(listed.out.find("BG4ABC"), std::string::npos);
  const auto file = service_->folder() / "bg4abc.json";
  // The new key is taken from the file written by --out, not from the command's printed output.
  const auto approved = service_->admin({"registrations", "approve", "BG4ABC", "--out", file.string()});
  ASSERT_EQ(approved.exit_code, 0) << approved.err;
  const std::string key = Json::parse(read_file(file))["key"].get<std::string>();

  // Sending the same form again is how a client learns that it has been approved.
  res = http.Post("/api/profiles/register", form.dump(), "application/json");
  EXPECT_EQ(body_of(res)["status"], "approved");

  // The key has to be accepted with blanks around it.
  const httplib::Headers with_key = {{"x-ham-profile-key", "  " + key + "  "}};
  res = http.Post("/api/checkins", with_key, net("act", 3, "one").dump(), "application/json");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  EXPECT_EQ(body_of(res)["ok"], true);
  EXPECT_EQ(body_of(res)["recordCount"], 3);

  // The second save is the shorter one on purpose: if records of the first were left behind, the
  // net would hold 3 or more records, not 2.
  res = http.Post("/api/checkins", with_key, net("act", 2, "two").dump(), "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(body_of(res)["recordCount"], 2);

  // From here the test reads the database directly, so it checks what was stored and not only what
  // the service answered.
  auto storage = service_->storage();
  const auto registration = storage.registrations_by_callsign("BG4ABC").at(0);
  const auto stored = storage.activity(registration.id, "act");
  ASSERT_TRUE(stored);
  // The save count covers both saves, while the name and the records come from the second alone.
  EXPECT_EQ(stored->save_count, 2);
  EXPECT_EQ(stored->activity_name, "Net two");
  ASSERT_EQ(stored->records.size(), 2u);
  // Comparing parsed JSON ignores spacing, but ordered_json also compares the order of the fields,
  // so that has to survive storage too.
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
  // Each case gets 401, so the error text is what tells them apart: no identification, an unknown
  // key, an approved callsign sent without its key, and a callsign nobody registered.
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
  // Four records are stored first, so that the bad body has something it could damage.
  ASSERT_EQ(http.Post("/api/checkins", with_key, net("act", 4, "kept").dump(), "application/json")->status, 200);
  // The body is valid JSON, but records is a string and not a list, so it is refused for its
  // shape.
  const auto bad = http.Post("/api/checkins", with_key, R"({"activityId":"act","records":"no"})", "application/json");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 400);
  auto storage = service_->storage();
  const auto stored = storage.activity(storage.registrations_by_callsign("BG4ABC").at(0).id, "act");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->records.size(), 4u);
  // A count of 1 shows that neither the bad body nor the refused saves above were counted as
  // saves.
  EXPECT_EQ(stored->save_count, 1);
}

TEST_P(ServiceFlowTest, UsageEventsAreKeptAsDailyTotals) {
  auto http = service_->client();
  // The event carries an installation id, so the test can check that the totals do not show it.
  const Json start = {{"event", "app-start"},
                      {"client", {{"appVersion", "V1.04.03"}, {"edition", "local-web"}, {"language", "zh"},
                                  {"installId", "5b0f3c3e-8f7e-4a55-9d7c-1f2e3d4c5b6a"}}},
                      {"controlCallsign", "BG4ABC"}};
  for (int i = 0; i < 3; ++i) {
    const auto res = http.Post("/api/client-events", start.dump(), "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
  }
  // This name contains a space and capitals.
  EXPECT_EQ(http.Post("/api/client-events", "{\"event\":\"Bad Name\"}", "application/json")->status, 400);
  const auto totals = service_->admin({"events", "--days", "1"});
  ASSERT_EQ(totals.exit_code, 0) << totals.err;
  // Three equal events make one line: name, version, edition and language separated by tabs, with
  // the count 3 at the end.
  EXPECT_NE(totals.out.find("\tapp-start\tV1.04.03\tlocal-web\tzh\t3\n"), std::string::npos) << totals.out;
  // The first eight characters of the installation id are enough to find it anywhere in the
  // output.
  EXPECT_EQ(totals.out.find("5b0f3c3e"), std::string::npos);
}

// The operator's computer died: on a new one, with the key imported, the nets come back whole.
TEST_P(ServiceFlowTest, SavedNetsComeBackWithTheKeyAndOnlyWithIt) {
  const std::string key = service_->approved_key("BG4ABC");
  const std::string other_key = service_->approved_key("BD7XYZ");
  auto http = service_->client();
  const httplib::Headers with_key = {{"x-ham-profile-key", key}};
  // The first net has a unique activity id, the second the plain id "default", which several
  // installations could use at once.
  Json first = net("5b0f3c3e-8f7e-4a55-9d7c-1f2e3d4c5b6a", 3, "first");
  first["activityConfig"]["controlCallsign"] = "BG4CTL";
  first["client"]["installId"] = "11111111-1111-4111-8111-111111111111";
  Json second = net("default", 2, "second");
  second["client"]["installId"] = "11111111-1111-4111-8111-111111111111";
  ASSERT_EQ(http.Post("/api/checkins", with_key, first.dump(), "application/json")->status, 200);
  const auto saved = http.Post("/api/checkins", with_key, second.dump(), "application/json");
  ASSERT_EQ(saved->status, 200);
  // For "default" the service adds the installation id after an @, so two computers with the same
  // key do not overwrite each other's net. The first net has the same installation id but keeps
  // its activity id unchanged, as the listing below shows.
  EXPECT_EQ(body_of(saved)["id"], "default@11111111-1111-4111-8111-111111111111");

  auto res = http.Get("/api/checkins", with_key);
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  Json list = body_of(res);
  EXPECT_EQ(list["ok"], true);
  EXPECT_EQ(list["total"], 2);
  ASSERT_EQ(list["nets"].size(), 2u);
  EXPECT_EQ(list["nets"][0]["activityId"], "default");  // newest first
  const Json& older = list["nets"][1];
  EXPECT_EQ(older["id"], "5b0f3c3e-8f7e-4a55-9d7c-1f2e3d4c5b6a");
  EXPECT_EQ(older["name"], "Net first");
  // The listing takes the control callsign from the saved activityConfig.
  EXPECT_EQ(older["controlCallsign"], "BG4CTL");
  EXPECT_EQ(older["recordCount"], 3);
  EXPECT_FALSE(older["firstSavedAt"].get<std::string>().empty());
  EXPECT_FALSE(older["lastSavedAt"].get<std::string>().empty());
  // Offset 1 passes over the newest net, so a page of one holds the older of the two.
  res = http.Get("/api/checkins?limit=1&offset=1", with_key);
  ASSERT_EQ(body_of(res)["nets"].size(), 1u);
  EXPECT_EQ(body_of(res)["nets"][0]["id"], older["id"]);
  // A limit of 0 is an error, not an empty page.
  EXPECT_EQ(http.Get("/api/checkins?limit=0", with_key)->status, 400);

  res = http.Get("/api/checkins/" + older["id"].get<std::string>(), with_key);
  ASSERT_EQ(res->status, 200) << res->body;
  // The whole save comes back, including fields such as profileStats that the listing does not
  // show.
  EXPECT_EQ(body_of(res)["save"], first);
  // The @ in the id travels as %40 and has to be decoded before the lookup.
  res = http.Get("/api/checkins/" + encoded("default@11111111-1111-4111-8111-111111111111"), with_key);
  ASSERT_EQ(res->status, 200) << res->body;
  EXPECT_EQ(body_of(res)["save"], second);

  // Another operator's key sees none of them; no key is no listing.
  const httplib::Headers other = {{"x-ham-profile-key", other_key}};
  EXPECT_EQ(body_of(http.Get("/api/checkins", other))["nets"].size(), 0u);
  // The answer is 404, the same as for a net that does not exist, so it does not tell the other
  // operator that this id is in use.
  EXPECT_EQ(http.Get("/api/checkins/" + older["id"].get<std::string>(), other)->status, 404);
  EXPECT_EQ(http.Get("/api/checkins")->status, 401);
}

// A save that gave up on the console's side may still land after a newer one.
TEST_P(ServiceFlowTest, ALateOlderSaveIsAnsweredOkAndChangesNothing) {
  const std::string key = service_->approved_key("BG4ABC");
  auto http = service_->client();
  const httplib::Headers with_key = {{"x-ham-profile-key", key}};
  // The save made at second 20 is sent first and the one made at second 5 after it, so the order
  // of arrival is the reverse of the order of saving.
  Json newer = net("act", 4, "newer");
  newer["client"]["savedAt"] = "2024-03-24T12:00:20.000Z";
  Json older = net("act", 2, "older");
  older["client"]["savedAt"] = "2024-03-24T12:00:05.000Z";
  auto res = http.Post("/api/checkins", with_key, newer.dump(), "application/json");
  ASSERT_EQ(res->status, 200);
  EXPECT_EQ(body_of(res)["olderThanStored"], false);
  res = http.Post("/api/checkins", with_key, older.dump(), "application/json");
  ASSERT_EQ(res->status, 200) << res->body;
  // The late save is answered ok, so the console has no failure to report or to try again.
  EXPECT_EQ(body_of(res)["ok"], true);
  EXPECT_EQ(body_of(res)["olderThanStored"], true);
  // The count is that of the stored net, 4, and not of the 2 records just sent.
  EXPECT_EQ(body_of(res)["recordCount"], 4);
  EXPECT_EQ(body_of(http.Get("/api/checkins/act", with_key))["save"], newer);
}

// Runs each TEST_P above once per backend; backend_name gives the readable suffix of the test
// names.
INSTANTIATE_TEST_SUITE_P(Backends, ServiceFlowTest, testing::Values(Backend::sqlite, Backend::postgresql), backend_name);

// A database that does not answer in time gives 503 instead of holding request threads: a
// statement blocked by a lock ends at the statement time-out, and a request that finds no free
// connection gives up after the pool wait.
TEST(ServicePostgresTimeoutTest, AStuckDatabaseGives503WithinTheLimits) {
  SKIP_WITHOUT_POSTGRES();
  // With a pool of one connection, a single blocked request is enough to leave the next one
  // without any. The rate of 0 keeps the rate limit out of this test.
  RunningService service(Backend::postgresql, {{"CORVANE_SERVICE_DB_CONNECTIONS", "1"}, {"CORVANE_SERVICE_RATE_PER_SECOND", "0"}});
  const std::string key = service.approved_key("BG4ABC");
  // Warm: the key is checked and the pool's one connection is open.
  auto http = service.client();
  ASSERT_EQ(http.Post("/api/checkins", {{"x-ham-profile-key", key}}, net("a", 1, "a").dump(), "application/json")->status, 200);
  // The lock is taken on a connection of the test's own, outside the service's pool.
  pqxx::connection locker(service.database());
  pqxx::work lock(locker);
  // This lock mode conflicts with all others, even that of a plain SELECT, and lasts until the
  // transaction ends.
  lock.exec("LOCK TABLE activities IN ACCESS EXCLUSIVE MODE");
  std::atomic<int> stuck_status{0};
  const auto started = std::chrono::steady_clock::now();
  std::thread stuck([&] {
    auto c = service.client();
    const auto res = c.Post("/api/checkins", {{"x-ham-profile-key", key}}, net("a", 2, "b").dump(), "application/json");
    // The value -1 stands for no answer at all, so a dropped connection cannot pass for a 503.
    stuck_status = res ? res->status : -1;
  });
  // The second request waits for the one connection, which the first one holds.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  auto second = service.client();
  const auto waiting = second.Get("/api/checkins", {{"x-ham-profile-key", key}});
  // Joining first makes the measured time cover both requests, and makes stuck_status final before
  // it is read.
  stuck.join();
  const auto took = std::chrono::steady_clock::now() - started;
  // The lock is released only after both requests have been answered, so neither could succeed by
  // getting hold of the table.
  lock.abort();
  ASSERT_TRUE(waiting);
  EXPECT_EQ(waiting->status, 503) << waiting->body;
  EXPECT_EQ(stuck_status, 503);
  EXPECT_LT(took, std::chrono::seconds(25));
  // With the lock gone the service answers again.
  EXPECT_EQ(http.Post("/api/checkins", {{"x-ham-profile-key", key}}, net("a", 3, "c").dump(), "application/json")->status, 200);
}

// ---- A club's service on the internet (SQLite) --------------------------------------------------

TEST(ServiceBoundsTest, RegistrationsMustBeSmallJsonAndEventsKnown) {
  RunningService service(Backend::sqlite);
  auto http = service.client();
  const Json form = {{"callsign", "BG4ABC"}, {"cracCertificate", "A1234"}, {"qth", "江苏南京"}, {"repeater", "YSF-46004"}};
  // What a form on a foreign page can post without asking the browser first.
  for (const char* type : {"text/plain", "application/x-www-form-urlencoded", "multipart/form-data; boundary=x"}) {
    const auto res = http.Post("/api/profiles/register", form.dump(), type);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 415) << type;
    EXPECT_EQ(body_of(res)["ok"], false);
  }
  // A charset after the media type must not turn a JSON body into a refused one.
  EXPECT_EQ(http.Post("/api/profiles/register", form.dump(), "application/json; charset=utf-8")->status, 200);
  // A 1 MiB body is refused from its announced length, before a byte of it is sent.
  for (const char* path : {"/api/profiles/register", "/api/client-events"}) {
    // A raw socket is used because the request has to stop after its head: it announces 1048576
    // bytes and sends none. A service that waited for the body would leave the reply empty after
    // five seconds.
    const std::string reply = raw_exchange(service.process().port(),
                                           std::string("POST ") + path + " HTTP/1.1\r\nHost: x\r\n"
                                           "Content-Type: application/json\r\nContent-Length: 1048576\r\n\r\n");
    // rfind with position 0 looks only at the start of the text, so this tests for a prefix.
    EXPECT_EQ(reply.rfind("HTTP/1.1 413 ", 0), 0u) << path << ": " << reply;
    EXPECT_NE(reply.find("too large"), std::string::npos) << reply;
  }
  // Sent in chunks, without a length, it is refused once read.
  const std::string chunk(20 * 1024, ' ');
  char size[16];
  // Chunk sizes are written in hexadecimal: 20 * 1024 is 20480, sent as "5000".
  std::snprintf(size, sizeof size, "%zx", chunk.size());
  // The chunk of size 0 ends the body. "Connection: close" lets raw_exchange return when the
  // service hangs up, without waiting out its five seconds.
  const std::string chunked = raw_exchange(service.process().port(),
                                           "POST /api/client-events HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                                           "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n" + std::string(size) +
                                               "\r\n" + chunk + "\r\n0\r\n\r\n");
  EXPECT_EQ(chunked.rfind("HTTP/1.1 413 ", 0), 0u) << chunked;
  auto fresh = service.client();
  // The name is well formed but not one the service knows, so it is refused and must not show up
  // in the totals below.
  EXPECT_EQ(fresh.Post("/api/client-events", R"({"event":"made-up-event"})", "application/json")->status, 400);
  EXPECT_EQ(fresh.Post("/api/client-events", R"({"event":"adif-export-local"})", "application/json")->status, 200);
  const auto totals = service.admin({"events", "--days", "1"});
  EXPECT_EQ(totals.out.find("made-up-event"), std::string::npos) << totals.out;
  EXPECT_NE(totals.out.find("adif-export-local"), std::string::npos) << totals.out;
}

TEST(ServiceBoundsTest, AKeyHoldsAtMostTheSetNumberOfNets) {
  RunningService service(Backend::sqlite, {{"CORVANE_SERVICE_MAX_NETS_PER_KEY", "2"}});
  const std::string key = service.approved_key("BG4ABC");
  auto http = service.client();
  const httplib::Headers with_key = {{"x-ham-profile-key", key}};
  EXPECT_EQ(http.Post("/api/checkins", with_key, net("a", 1, "a").dump(), "application/json")->status, 200);
  EXPECT_EQ(http.Post("/api/checkins", with_key, net("b", 1, "b").dump(), "application/json")->status, 200);
  // Nets a and b fill the limit of 2, so a third activity id is a conflict.
  const auto res = http.Post("/api/checkins", with_key, net("c", 1, "c").dump(), "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 409);
  EXPECT_NE(body_of(res)["error"].get<std::string>().find("most saved nets"), std::string::npos);
  // Saving a again adds no net, so an operator at the limit can go on with the nets already there.
  EXPECT_EQ(http.Post("/api/checkins", with_key, net("a", 2, "a2").dump(), "application/json")->status, 200);
}

TEST(ServiceBoundsTest, RateIsCountedPerKeyAndPerAddressBlockAndPreflightsAreFree) {
  // At 0.01 requests a second one request is regained in 100 s, so within this test the burst of 4
  // is practically all an address gets.
  RunningService service(Backend::sqlite, {{"CORVANE_SERVICE_RATE_PER_SECOND", "0.01"},
                                           {"CORVANE_SERVICE_RATE_BURST", "4"},
                                           {"CORVANE_SERVICE_TRUST_FORWARDED", "1"}});
  const std::string key = service.approved_key("BG4ABC");  // two requests from 127.0.0.1
  auto http = service.client();
  const httplib::Headers preflight = {{"Origin", "http://127.0.0.1:37175"}, {"Access-Control-Request-Method", "POST"},
                                      {"X-Forwarded-For", "2001:db8:1:2::1"}};
  // The ten preflights come from the block used below and are more than its burst. If they
  // counted, the four requests that follow would be refused.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(http.Options("/api/checkins", preflight)->status, 204) << i;
  // One /64: addresses inside it share a limit; the next block does not.
  for (const char* address : {"2001:db8:1:2::1", "2001:db8:1:2::2", "2001:db8:1:2:ffff::3", "2001:db8:1:2::4"}) {
    // The first four groups, 2001:db8:1:2, are the 64 bits that count. The third address differs
    // only in the fifth group, so it draws on the same burst, and these four use it up.
    EXPECT_EQ(http.Get("/api/health", {{"X-Forwarded-For", address}})->status, 200) << address;
  }
  const auto refused = http.Get("/api/health", {{"X-Forwarded-For", "2001:db8:1:2::99"}});
  EXPECT_EQ(refused->status, 429);
  EXPECT_TRUE(refused->has_header("Retry-After"));
  // Here the fourth group is 3, which makes it another block with its own burst.
  EXPECT_EQ(http.Get("/api/health", {{"X-Forwarded-For", "2001:db8:1:3::1"}})->status, 200);
  // A known key has its own count, apart from the address it comes from.
  const httplib::Headers busy_address_with_key = {{"X-Forwarded-For", "2001:db8:1:2::5"}, {"x-ham-profile-key", key}};
  // The first call uses the key from a fresh address. The second comes from the block that was
  // just refused and still passes, because it is counted against the key.
  EXPECT_EQ(http.Get("/api/checkins", {{"X-Forwarded-For", "198.51.100.1"}, {"x-ham-profile-key", key}})->status, 200);
  EXPECT_EQ(http.Get("/api/checkins", busy_address_with_key)->status, 200);
}

// A client that sends half a head and waits cannot hold a thread past the head deadline, so
// consoles keep being answered while many such clients hang on.
TEST(ServiceBoundsTest, SlowClientsCannotTakeEveryThread) {
  // Twelve slow clients against four threads: if each could keep a thread, the health request
  // would find none free.
  RunningService service(Backend::sqlite, {{"CORVANE_SERVICE_THREADS", "4"}, {"CORVANE_SERVICE_RATE_PER_SECOND", "0"}});
  constexpr int kSlow = 12;
  std::vector<int> slow;
  for (int i = 0; i < kSlow; ++i) {
    const int fd = loopback_connection(service.process().port());
    ASSERT_GE(fd, 0) << std::strerror(errno);
    // The blank line that ends a request head is missing, so the service has to wait for more.
    const std::string half = "GET /api/health HTTP/1.1\r\nHost: x\r\n";
    ASSERT_EQ(::send(fd, half.data(), half.size(), MSG_NOSIGNAL), static_cast<ssize_t>(half.size()));
    slow.push_back(fd);
  }
  // They keep trickling a byte a second, each within the read time-out.
  std::atomic<bool> done{false};
  // The added bytes continue an unfinished header line, so the head never becomes complete. Each
  // byte would restart a plain read time-out; a deadline for the whole head still runs out.
  std::thread trickle([&] {
    while (!done) {
      // MSG_DONTWAIT keeps one full socket from holding up the others. The result is ignored,
      // since the service closes these connections during the test.
      for (int fd : slow) (void)::send(fd, "X", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      // The second is slept in ten short steps, so the thread ends soon after done is set.
      for (int i = 0; i < 10 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  const auto started = std::chrono::steady_clock::now();
  auto http = service.client();
  // The client waits longer than the 14 s allowed below, so a late answer shows up as a measured
  // time and not as a missing response.
  http.set_read_timeout(25, 0);
  const auto res = http.Get("/api/health");
  const auto waited = std::chrono::steady_clock::now() - started;
  done = true;
  // The thread is joined before the next ASSERT: a failed ASSERT leaves the function, and
  // destroying a thread that is still joinable ends the program. It also has to stop before the
  // sockets are closed.
  trickle.join();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_LT(waited, std::chrono::seconds(14));
  // The slow ones were ended: the connection closed, at most after a 400.
  for (int fd : slow) {
    char buffer[256];
    std::string got;
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      // poll reports a closed connection as readable too, so a time-out here means that the
      // service still holds the connection.
      ASSERT_EQ(::poll(&p, 1, 5000), 1) << got;
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      // A reset counts as ended just as an orderly close does.
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
    }
    EXPECT_TRUE(got.empty() || got.rfind("HTTP/1.1 400 ", 0) == 0) << got;
    ::close(fd);
  }
}

// A browser keeps its connection open after a request; a stop (systemd's, an administrator's Ctrl-C)
// must not wait for it to go idle for the whole keep-alive time.
TEST(ServiceRunTest, AnIdleKeepAliveConnectionDoesNotHoldUpAStop) {
  RunningService service(Backend::sqlite);
  const int fd = loopback_connection(service.process().port());
  ASSERT_GE(fd, 0) << std::strerror(errno);
  // HTTP/1.1 keeps a connection open unless told otherwise, so leaving out a Connection header is
  // enough to make it idle after the answer.
  const std::string request = "GET /api/health HTTP/1.1\r\nHost: x\r\n\r\n";
  ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  char buffer[1024];
  pollfd p{fd, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 10000), 1);
  const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
  ASSERT_GT(n, 0);
  // The answer is read first, so that the connection is really idle, and not in the middle of a
  // request, when the stop begins.
  EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(n)).rfind("HTTP/1.1 200 ", 0), 0u);
  // The connection stays open and idle; the stop must end the service on its own within the bound.
  EXPECT_EQ(service.process().stop(std::chrono::seconds(10)), 0) << service.process().errors();
  ::close(fd);
}

TEST(ServiceRunTest, FilesAreTheServicesAloneAndEachRequestIsLoggedWithoutItsSecrets) {
  RunningService service(Backend::sqlite);
  const std::string key = service.approved_key("BG4ABC");
  auto http = service.client();
  // The remark and the key are the two texts that must not turn up in the log.
  ASSERT_EQ(http.Post("/api/checkins", {{"x-ham-profile-key", key}}, net("act", 2, "secret-remark").dump(),
                      "application/json")->status,
            200);
  EXPECT_EQ(http.Get("/nowhere")->status, 404);
  // The -wal and -shm files belong to SQLite's write-ahead log and exist while the database is
  // open, so they are checked before the stop.
  for (const char* name : {"service.db", "service.db-wal", "service.db-shm"}) {
    struct stat st {};
    ASSERT_EQ(::stat((service.folder() / name).c_str(), &st), 0) << name;
    // The mask leaves the permission bits without the file type; 0600 is read and write for the
    // owner and nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
  }
  struct stat st {};
  ASSERT_EQ(::stat((service.folder() / "manifests").c_str(), &st), 0);
  // A folder also needs the execute bit to be entered, hence 0700.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(service.process().stop(), 0);
  const std::string log = service.access_log();
  // The pattern fits a whole line: UTC time with milliseconds, client address, method, path,
  // status and duration.
  const std::regex line(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z 127\.0\.0\.1 POST /api/checkins 200 [0-9.]+ms$)");
  bool found = false;
  std::istringstream lines(log);
  // regex_match has to fit the entire text, so the log is split into lines first.
  for (std::string l; std::getline(lines, l);) found |= std::regex_match(l, line);
  EXPECT_TRUE(found) << log;
  EXPECT_NE(log.find(" GET /nowhere 404 "), std::string::npos) << log;
  EXPECT_EQ(log.find(key), std::string::npos);
  EXPECT_EQ(log.find("secret-remark"), std::string::npos);
}

TEST(ServiceRunTest, ABackupTakenWhileSavesRunRestoresOnlyWhenTheServiceIsStopped) {
  RunningService service(Backend::sqlite, {{"CORVANE_SERVICE_RATE_PER_SECOND", "0"}});
  const std::string key = service.approved_key("BG4ABC");
  std::atomic<bool> done{false};
  std::atomic<int> saved{0};
  std::thread saver([&] {
    auto http = service.client();
    for (int i = 0; !done; ++i) {
      // The saves go round five nets of 50 records each: save 7 goes to net-2 with the tag 7. The
      // backup therefore runs while nets are being replaced, not just added.
      const auto res = http.Post("/api/checkins", {{"x-ham-profile-key", key}},
                                 net("net-" + std::to_string(i % 5), 50, std::to_string(i)).dump(), "application/json");
      if (res && res->status == 200) ++saved;
    }
  });
  while (saved < 5) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const auto copy = service.folder() / "backup.db";
  const auto backup = service.admin({"backup", copy.string()});
  // The saver is stopped and joined before the first ASSERT, which could otherwise leave the
  // function with the thread running.
  done = true;
  saver.join();
  ASSERT_EQ(backup.exit_code, 0) << backup.err;
  // Restoring replaces the database, so it is refused while the service has it open.
  const auto refused = service.admin({"restore", copy.string()});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.err.find("the service is running"), std::string::npos) << refused.err;

  {
    // The copy is opened as an ordinary database; the block closes it again before it is used for
    // the restore.
    Storage backed_up(open_sqlite(copy.string()));
    const auto nets = backed_up.all_activities("");
    ASSERT_FALSE(nets.empty());
    // Every net in the copy is whole: as many records as its save said.
    for (const auto& n : nets) EXPECT_EQ(backed_up.activity(n.registration_id, n.activity_id)->records.size(), 50u);
  }
  ASSERT_EQ(service.process().stop(), 0);
  // The far date removes the saves from the live database, so nets found after the restore can
  // only have come from the copy.
  ASSERT_EQ(service.admin({"purge", "--saves-before", "2999-01-01"}).exit_code, 0);
  const auto restored = service.admin({"restore", copy.string()});
  ASSERT_EQ(restored.exit_code, 0) << restored.err;
  service.start();
  const auto res = service.client().Get("/api/checkins", {{"x-ham-profile-key", key}});
  ASSERT_EQ(res->status, 200);
  EXPECT_FALSE(body_of(res)["nets"].empty());
  const auto not_a_database = service.folder() / "junk.db";
  write_file(not_a_database, "not a database");
  // The service is stopped first, so this refusal is due to the file and not to a running service.
  ASSERT_EQ(service.process().stop(), 0);
  EXPECT_EQ(service.admin({"restore", not_a_database.string()}).exit_code, 1);
}

// Kill -9 while 30 saves are in flight: after a restart the database opens whole and every
// save that was answered ok is there with all its records.
TEST(ServiceRunTest, AKillDuringConcurrentSavesLosesNoAnsweredSave) {
  RunningService service(Backend::sqlite, {{"CORVANE_SERVICE_RATE_PER_SECOND", "0"}});
  const std::string key = service.approved_key("BG4ABC");
  constexpr int kSavers = 30;
  std::mutex mutex;
  // Shared by the saver threads and written under the mutex above.
  std::map<std::string, int> answered;  // activity -> saves answered ok
  std::atomic<bool> go{false};
  std::atomic<int> answers{0};
  std::vector<std::thread> savers;
  for (int t = 0; t < kSavers; ++t) {
    savers.emplace_back([&, t] {
      auto http = service.client();
      while (!go) std::this_thread::yield();
      const std::string activity = "net-" + std::to_string(t);
      for (int round = 1; round < 1000; ++round) {
        // The number of records runs from 20 to 26: round 7 sends 20 and round 13 sends 26. Saves
        // that follow each other differ in size, so a mixture of two would not match the stored
        // record count.
        const auto res = http.Post("/api/checkins", {{"x-ham-profile-key", key}},
                                   net(activity, 20 + round % 7, std::to_string(round)).dump(), "application/json");
        if (!res) return;  // the service is gone
        if (res->status == 200) {
          std::lock_guard lock(mutex);
          // Counted only after the answer has arrived, so the map may fall short of what was
          // committed but does not exceed what was promised.
          ++answered[activity];
          ++answers;
        }
      }
    });
  }
  // The threads wait for this flag, so they begin saving together and not one by one as they are
  // created.
  go = true;
  while (answers < 60) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ::kill(service.process().pid(), SIGKILL);
  // Each thread returns once a request gets no answer, which the kill brings about.
  for (auto& s : savers) s.join();
  // The exit code is not checked here, because the process was ended by a signal.
  service.process().stop();

  // Starts on the same folder, so this start has to cope with the files as the kill left them.
  service.start();
  auto storage = service.storage();
  const auto registration = storage.registrations_by_callsign("BG4ABC").at(0);
  std::lock_guard lock(mutex);
  ASSERT_FALSE(answered.empty());
  for (const auto& [activity, saves] : answered) {
    const auto stored = storage.activity(registration.id, activity);
    ASSERT_TRUE(stored) << activity;
    // Every answered save was committed (a later unanswered one may have been too), and the
    // stored one is whole.
    EXPECT_GE(stored->save_count, saves) << activity;
    EXPECT_EQ(stored->records.size(), static_cast<std::size_t>(stored->record_count)) << activity;
  }
  EXPECT_EQ(service.client().Get("/api/health")->status, 200);
}

// ---- Limits, CORS, manifests, base path (SQLite) ------------------------------------------------

TEST(ServiceLimitsTest, BodyOverTheLimitIsRefusedWithAnEnvelope) {
  RunningService service(Backend::sqlite, {{"CORVANE_SERVICE_MAX_BODY_BYTES", "4096"}});
  auto http = service.client();
  // The body is 5000 bytes against a limit of 4096. It is not valid JSON either, so 413 and not
  // 400 shows that the size is judged first.
  const auto res = http.Post("/api/client-events", std::string(5000, ' '), "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 413);
  EXPECT_EQ(body_of(res)["ok"], false);
  EXPECT_NE(body_of(res)["error"].get<std::string>().find("too large"), std::string::npos);
  // The service goes on serving.
  EXPECT_EQ(service.client().Get("/api/health")->status, 200);
}

TEST(ServiceLimitsTest, ClientsOverTheirRateGet429WithRetryAfterWhileOthersGoOn) {
  RunningService service(Backend::sqlite, {{"CORVANE_SERVICE_RATE_PER_SECOND", "0.01"},
                                           {"CORVANE_SERVICE_RATE_BURST", "3"},
                                           {"CORVANE_SERVICE_TRUST_FORWARDED", "1"}});
  auto http = service.client();
  // Of the two entries the last is the one added by the proxy next to the service; the one before
  // it could be anything the client sent.
  const httplib::Headers first = {{"X-Forwarded-For", "198.51.100.7, 203.0.113.1"}};
  for (int i = 0; i < 3; ++i) EXPECT_EQ(http.Get("/api/health", first)->status, 200) << i;
  // The fourth request uses another method and path and is still refused, so the count is per
  // client and not per route.
  const auto refused = http.Post("/api/client-events", first, R"({"event":"app-start"})", "application/json");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 429);
  EXPECT_EQ(body_of(refused)["ok"], false);
  // One request per 100 s: the wait is up to 100 s, less whatever refilled meanwhile.
  ASSERT_TRUE(refused->has_header("Retry-After"));
  // The header is a whole number of seconds. The lower bound of 90 leaves ten seconds for a slow
  // test machine.
  const int retry_after = std::stoi(refused->get_header_value("Retry-After"));
  EXPECT_GE(retry_after, 90);
  EXPECT_LE(retry_after, 100);
  // The proxy's own entry identifies the client, so another client behind it goes on.
  auto other = service.client();
  EXPECT_EQ(other.Get("/api/health", {{"X-Forwarded-For", "203.0.113.2"}})->status, 200);
}

TEST(ServiceLimitsTest, ManyConsolesConnectingAtOnceAreAllAnswered) {
  RunningService service(Backend::sqlite, {{"CORVANE_SERVICE_RATE_PER_SECOND", "0"}});
  // The clients are created first and released together by go, so that their connections arrive in
  // a burst.
  constexpr int kClients = 100;
  std::atomic<int> answered{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&] {
      auto http = service.client();
      while (!go) std::this_thread::yield();
      const auto res = http.Post("/api/client-events", R"({"event":"app-start"})", "application/json");
      // A missing response is not counted, so a refused or dropped connection shows up as a total
      // below 100.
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
  const httplib::Headers preflight = {{"Origin", "http://127.0.0.1:37175"},
                                      {"Access-Control-Request-Method", "POST"},
                                      {"Access-Control-Request-Headers", "content-type,x-ham-profile-key"}};
  auto res = http.Options("/api/checkins", preflight);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 204);
  // The service names this origin itself, not a wildcard.
  EXPECT_EQ(res->get_header_value("Access-Control-Allow-Origin"), "http://127.0.0.1:37175");
  EXPECT_NE(res->get_header_value("Access-Control-Allow-Headers").find("x-ham-profile-key"), std::string::npos);
  EXPECT_NE(res->get_header_value("Access-Control-Allow-Methods").find("POST"), std::string::npos);

  // A foreign origin gets 403 and no allow header, so a browser does not send the real request.
  res = http.Options("/api/checkins", {{"Origin", "https://evil.example"}, {"Access-Control-Request-Method", "POST"}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 403);
  EXPECT_FALSE(res->has_header("Access-Control-Allow-Origin"));

  // The real request needs the headers as well: a browser checks them again on the answer after a
  // successful preflight.
  res = http.Post("/api/client-events", {{"Origin", "http://127.0.0.1:37175"}}, R"({"event":"app-start"})", "application/json");
  EXPECT_EQ(res->get_header_value("Access-Control-Allow-Origin"), "http://127.0.0.1:37175");
  // The console reads Retry-After of a refused save.
  EXPECT_EQ(res->get_header_value("Access-Control-Expose-Headers"), "Retry-After");
  // Without the allow header a browser keeps the answer from the page that asked.
  res = http.Post("/api/client-events", {{"Origin", "https://evil.example"}}, R"({"event":"app-start"})", "application/json");
  EXPECT_FALSE(res->has_header("Access-Control-Allow-Origin"));
}

TEST(ServiceManifestTest, ManifestsComeFromTheFolderAsTheyAre) {
  RunningService service(Backend::sqlite);
  auto http = service.client();
  // Without a published update the answer is 204 with no body, while the desktop manifest below
  // gets a body with version 0.0.0.
  auto res = http.Get("/updates/latest.json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 204);
  // Nothing published is no newer version, not a failure of the check.
  res = http.Get("/desktop-latest.json");
  ASSERT_EQ(res->status, 200);
  EXPECT_EQ(body_of(res)["version"], "0.0.0");
  EXPECT_EQ(body_of(res)["published"], false);

  const Json desktop = {{"version", "1.4.4"}, {"displayVersion", "V1.04.04"}, {"downloadPage", "https://example.org/download"}};
  // The file is written while the service runs and has to be served without a restart. The
  // indented form makes no difference, since the answer is compared as JSON.
  write_file(service.folder() / "manifests" / "desktop-latest.json", desktop.dump(2));
  const Json release = {{"version", "1.4.4"}, {"notes", "修复"}, {"pub_date", "2024-03-24T00:00:00Z"},
                        {"platforms", {{"windows-x86_64", {{"url", "https://example.org/c.msi"}, {"signature", "sig"}}}}}};
  // The path under manifests matches the path of the request.
  write_file(service.folder() / "manifests" / "updates" / "latest.json", release.dump());
  res = http.Get("/desktop-latest.json");
  ASSERT_EQ(res->status, 200);
  EXPECT_EQ(body_of(res), desktop);
  EXPECT_NE(res->get_header_value("Content-Type").find("application/json"), std::string::npos);
  res = http.Get("/updates/latest.json");
  ASSERT_EQ(res->status, 200);
  EXPECT_EQ(body_of(res), release);

  // The manifest breaks off in the middle. The service has to answer with an error of its own and
  // not pass the fragment on to a console.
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
  // With a base path set, the same call without the prefix is unknown.
  const auto res = http.Get("/api/health");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 404);
  EXPECT_EQ(body_of(res)["ok"], false);
  // An X stands where the dot should be. A route written as a pattern with a bare dot would accept
  // it.
  EXPECT_EQ(http.Get("/checkin/desktop-latestXjson")->status, 404);
}

// ---- Reflector dashboards ------------------------------------------------------------------------

// A reflector's web server on 127.0.0.1, counting the pages it serves.
class FakeReflector {
 public:
  FakeReflector() {
    server_.Get("/ysf/", [this](const httplib::Request&, httplib::Response& res) {
      // Handlers run on the server's own threads while the test reads the counters, so these are
      // atomic.
      ++ysf_hits;
      res.set_content(fixture("ysfreflector.html"), "text/html; charset=utf-8");
    });
    server_.Get("/xlx/index.php", [this](const httplib::Request&, httplib::Response& res) {
      ++xlx_hits;
      res.set_content(fixture("xlx.html"), "text/html");
    });
    // This redirect is relative and stays on the same host; the next one leads to a different
    // address.
    server_.Get("/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/ysf/"); });
    server_.Get("/inside", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("http://127.0.0.2:9/secret");
    });
    server_.Get("/broken", [](const httplib::Request&, httplib::Response& res) {
      res.status = 500;
      res.set_content("oops", "text/plain");
    });
    // The system picks a free port, so tests running side by side do not collide.
    port_ = server_.bind_to_any_port("127.0.0.1");
    // Bound and listening already: connections wait in the backlog until the loop runs.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~FakeReflector() {
    // Stopping makes listen_after_bind return; without that the join would wait forever. The join
    // has to come before server_ is destroyed, because the thread uses it.
    server_.stop();
    thread_.join();
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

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

  // Declared before service_, so it is destroyed after it: the service is gone before the
  // reflector it reads from goes away.
  FakeReflector reflector_;
  // The fake reflector is on a loopback address, which has to be allowed explicitly. A cache time
  // of 600 s is longer than a test should run, so repeated asks are served from the cache.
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
    // The whole row is compared, so fields the page does not fill have to be present as empty
    // strings.
    EXPECT_EQ(body["rows"][0],
              Json({{"callsign", "BG4TST"}, {"timeText", "2024-03-24 13:41:07"}, {"status", "TX"}, {"radio", ""},
                    {"gateway", "BH4GW1"}, {"target", "ALL"}, {"stream", ""}}));
  }
  // Three asks fall within the cache time, so the reflector sees one page view.
  EXPECT_EQ(reflector_.ysf_hits, 1);
}

TEST_F(ServiceDashboardTest, DstarRowsOfTheAskedModule) {
  auto http = service_.client();
  const std::string url = encoded(reflector_.url("/xlx/index.php"));
  // The module is asked for in lower case, and the rows come back with the capital C.
  auto res = http.Get("/api/dstar/last-heard?url=" + url + "&module=c");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  const Json rows = body_of(res)["rows"];
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], Json({{"callsign", "BG4DST"}, {"timeText", "2024-03-24 13:42"}, {"module", "C"},
                           {"isSpeaking", true}, {"suffix", "ID51"}, {"via", "BG4DST B"}}));
  res = http.Get("/api/dstar/last-heard?url=" + url + "&module=E");
  EXPECT_EQ(body_of(res)["rows"].size(), 1u);
  // Modules C and E were both read from one cached page.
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
  res = http.Get(ysf_target(reflector_.url("/inside")));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
  EXPECT_NE(body_of(res)["error"].get<std::string>().find("private network"), std::string::npos);
}

TEST_F(ServiceDashboardTest, FailuresOfTheDashboardAreEnvelopes) {
  auto http = service_.client();
  auto res = http.Get(ysf_target(reflector_.url("/broken")));
  ASSERT_TRUE(res);
  // The dashboard's own 500 becomes 502, so the console can tell a broken reflector from a fault
  // in the service; the original status stays in the text.
  EXPECT_EQ(res->status, 502);
  EXPECT_EQ(body_of(res)["ok"], false);
  EXPECT_NE(body_of(res)["error"].get<std::string>().find("HTTP 500"), std::string::npos);
  // A port where nothing listens.
  res = http.Get(ysf_target("http://127.0.0.1:9/"));
  EXPECT_EQ(res->status, 502);
  EXPECT_NE(body_of(res)["error"].get<std::string>().find("Dashboard 网络请求失败"), std::string::npos);
  // A missing url parameter and, below, a scheme other than http are the caller's mistakes, so
  // they get 400 and not 502.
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
  // No page view means the address was refused before a connection was made, not after the page
  // had been read.
  EXPECT_EQ(reflector.ysf_hits, 0);
}

// ---- Start and stop --------------------------------------------------------------------------------

TEST(ServiceStartTest, BadSettingsEndTheStartNamingTheSetting) {
  TempDir dir;
  const auto res = run_command({CORVANE_SERVICE_BINARY}, {{"CORVANE_SERVICE_PORT", "http"}}, dir.path());
  // A bad setting ends with 2; the database and port failures in the tests below end with 1.
  EXPECT_EQ(res.exit_code, 2);
  EXPECT_NE(res.err.find("CORVANE_SERVICE_PORT"), std::string::npos) << res.err;
  // The port is valid here, so the list of allowed addresses is the one setting left to fail. The
  // message has to quote the bad entry.
  const auto allow = run_command({CORVANE_SERVICE_BINARY}, {{"CORVANE_SERVICE_PORT", "0"}, {"CORVANE_SERVICE_DASHBOARD_ALLOW", "intranet"}}, dir.path());
  EXPECT_EQ(allow.exit_code, 2);
  EXPECT_NE(allow.err.find("intranet"), std::string::npos) << allow.err;
}

TEST(ServiceStartTest, UnreachableDatabaseEndsTheStartWithItsReason) {
  TempDir dir;
  // The database address names an empty folder as its host. libpq takes a path there as the folder
  // of a Unix socket, and no server has one in it, so the test needs neither PostgreSQL nor the
  // network.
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
  // The second service gets a database of its own, so the port is the only thing the two compete
  // for.
  const auto res = run_command({CORVANE_SERVICE_BINARY},
                               {{"CORVANE_SERVICE_PORT", std::to_string(first.process().port())},
                                {"CORVANE_SERVICE_DATABASE", "sqlite:" + (dir.path() / "x.db").string()}},
                               dir.path());
  EXPECT_EQ(res.exit_code, 1);
  EXPECT_NE(res.err.find("cannot listen"), std::string::npos) << res.err;
}

TEST(ServiceStartTest, TermStopsTheServiceCleanly) {
  RunningService service(Backend::sqlite);
  // An exit code of 0 means the service ended by itself after the request to stop; a process
  // killed by a signal has no such code.
  EXPECT_EQ(service.process().stop(), 0);
  EXPECT_NE(service.process().errors().find("stopped"), std::string::npos);
}

}  // namespace
}  // namespace corvane::service
