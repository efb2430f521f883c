// The fetching endpoints through the real program, against fake devices and services on 127.0.0.1.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "../proxy_fakes.hpp"
#include "../test_support.hpp"
#include "host_process.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace testing_support;

// Checks the endpoints that fetch from elsewhere by running the real host program between a raw
// client and three fake HTTP servers on 127.0.0.1. The fakes exist before the program starts,
// because their addresses are handed to it through its environment, while the device address
// travels in the query of each proxy request. Tests then look at both ends: the reply the client
// gets, and the requests the fakes recorded, which show whether and how the host asked them.
ParsedReply get(const std::string& target) {
  return parse_reply(exchange("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:37175\r\n\r\n").bytes);
}

// A device, the BrandMeister API and the remote service, each a fake of its own; the program is
// pointed at the last two through its environment.
class ProxyEndpointsTest : public testing::Test {
 protected:
  // Kept apart from SetUp so that a test can start the program again with other addresses.
  // Settings go in through the environment at launch, so changing them takes a new process.
  void start_host(std::map<std::string, std::string> env) {
    write_file(tmp_.path() / "work" / "dist" / "index.html", "<!doctype html>");
    fs::create_directories(tmp_.path() / "home");
    host_.emplace(HostProcess::Options{.home = tmp_.path() / "home", .working_folder = tmp_.path() / "work", .env = env});
  }
  // The remote base has a path and the grid base ends in a slash. Later tests rely on both: the
  // path must come before the forwarded target, and the slash must be gone from the reported
  // value.
  void SetUp() override {
    start_host({{"CORVANE_BRANDMEISTER_API_BASE", brandmeister_.url("")},
                {"CORVANE_REMOTE_BASE", remote_.url("/checkin")},
                {"CORVANE_GRID_SERVICE_BASE", "http://127.0.0.1:9/grid/"}});
  }
  void TearDown() override { host_.reset(); }

  FakeHttpServer device_{[](const FakeRequest& r) {
    if (r.target == "/lh.json") return FakeReply::with(200, "application/json", R"({"lh":[]})");
    if (r.target == "/page.html") {
      return FakeReply::with(200, "text/html", "<script>fetch('/api/local-file',{method:'POST'})</script>");
    }
    // The explicit length 3 is needed because the first byte is zero and would otherwise end the
    // string at once. The empty content type makes the host fall back to its plain text type.
    if (r.target == "/raw") return FakeReply::with(200, "", std::string("\x00\x01\xfe", 3));
    // The delay of 1500 ms is well below the proxy's limit of about four seconds, yet leaves time
    // for two other requests to be answered meanwhile.
    if (r.target == "/slow") {
      FakeReply slow = FakeReply::with(200, "text/html", "<p>late</p>");
      slow.delay = 1500ms;
      return slow;
    }
    if (r.target == "/silent") return stalled();
    // One byte more than 20 MiB, so the page is just too large and the proxy must answer "Read
    // failed".
    if (r.target == "/huge") return unbounded_page(20 * 1024 * 1024 + 1);
    return FakeReply::with(404, "text/html", "<h1>Not Found</h1>");
  }};
  // The device reply starts with a line break and a blank, so the lookup test can tell whether its
  // text is inserted unchanged or parsed and written anew.
  FakeHttpServer brandmeister_{[](const FakeRequest& r) {
    if (r.target == "/v2/device/123") return FakeReply::with(200, "application/json", "\n {\"id\":123}");
    return FakeReply::with(404, "application/json", R"({"message":"unknown"})");
  }};
  // Labelled text/html although the body is JSON, so the forwarding test shows that the host sets
  // its own JSON type and does not copy this one.
  FakeHttpServer remote_{[](const FakeRequest&) {
    return FakeReply::with(200, "text/html", R"({"ok":true,"rows":[{"callsign":"BG7XYZ","timeText":"12:00"}]})");
  }};
  TempDir tmp_;
  std::optional<HostProcess> host_;
};

TEST_F(ProxyEndpointsTest, DevicePageProxyRepliesOfEveryKind) {
  struct Case {
    std::string target;
    int status;
    std::string type;
    std::string body;
  };
  for (const Case& c : {
           Case{"/mmdvm-proxy?", 400, kPlain, "Invalid target url"},
           Case{"/mmdvm-proxy?url=ftp%3A%2F%2Fhost%2F", 400, kPlain, "Invalid target url"},
           Case{"/mmdvm-proxy?url=HTTP%3A%2F%2F192.168.1.10%2F", 400, kPlain, "Invalid target url"},
           Case{proxy_target(device_.url("/lh.json")), 200, "application/json", R"({"lh":[]})"},
           Case{proxy_target(device_.url("/raw")), 200, kPlain, std::string("\x00\x01\xfe", 3)},
           Case{proxy_target(device_.url("/gone")), 502, kPlain, kUnreachable + "HTTP 404)"},
           Case{proxy_target(device_.url("/huge")), 502, kPlain, "Read failed"},
       }) {
    auto reply = get(c.target);
    EXPECT_EQ(reply.status, c.status) << c.target;
    EXPECT_EQ(reply.headers["content-type"], c.type) << c.target;
    EXPECT_EQ(reply.body, c.body) << c.target;
  }
}

TEST_F(ProxyEndpointsTest, DevicePageProxyToADeviceThatIsOff) {
  auto reply = get(proxy_target(refused_url("/lh.php")));
  EXPECT_EQ(reply.status, 502);
  EXPECT_TRUE(reply.body.starts_with(kUnreachable)) << reply.body;
  EXPECT_TRUE(reply.body.ends_with(")")) << reply.body;
  // The reason between the fixed start and the closing bracket depends on the system, so only its
  // presence is checked: the body must be longer than the start plus the one bracket.
  EXPECT_GT(reply.body.size(), kUnreachable.size() + 1);
}

TEST_F(ProxyEndpointsTest, DevicePageProxyGivesUpOnASilentDeviceAfterFourSeconds) {
  const auto start = std::chrono::steady_clock::now();
  auto reply = get(proxy_target(device_.url("/silent")));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(reply.status, 502);
  EXPECT_TRUE(reply.body.starts_with(kUnreachable)) << reply.body;
  // The lower bound allows 100 ms of timer inaccuracy below four seconds, and the upper bound
  // leaves room for a slow machine.
  EXPECT_GE(took, 3900ms);
  EXPECT_LT(took, 7s);
}

TEST_F(ProxyEndpointsTest, AFetchInFlightDoesNotHoldUpOtherRequests) {
  Client slow;
  ASSERT_TRUE(slow.send("GET " + proxy_target(device_.url("/slow")) + " HTTP/1.1\r\n\r\n"));
  slow.finish_sending();
  // The device has the request: the fetch is in flight now.
  while (device_.requests().empty()) std::this_thread::sleep_for(5ms);
  // Checked again after the two other requests. Zero finished replies both times means those
  // requests were answered while the fetch was still open.
  EXPECT_EQ(device_.finished(), 0);
  EXPECT_EQ(get("/").status, 200);
  EXPECT_EQ(get("/api/installation").status, 200);
  EXPECT_EQ(device_.finished(), 0) << "the other requests waited for the fetch";
  auto reply = parse_reply(slow.read_all().bytes);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "<p>late</p>");
}

TEST_F(ProxyEndpointsTest, BrandmeisterDeviceLookup) {
  struct Case {
    std::string target;
    int status;
    std::string body;
  };
  // Non-digits are removed from the id, so 12a3 is looked up as 123. An id the service does not
  // know still gives 200 with a null device, and an id without any digit is an error.
  for (const Case& c : {Case{"/api/brandmeister/device?id=12a3", 200, "{\"ok\":true,\"id\":\"123\",\"device\":\n {\"id\":123}}"},
                        Case{"/api/brandmeister/device?id=404", 200, R"({"ok":true,"id":"404","device":null})"},
                        Case{"/api/brandmeister/device?id=abc", 400, R"({"ok":false,"error":"missing id"})"}}) {
    auto reply = get(c.target);
    EXPECT_EQ(reply.status, c.status) << c.target;
    EXPECT_EQ(reply.headers["content-type"], kJsonType);
    EXPECT_EQ(reply.body, c.body) << c.target;
  }
  // Two of the three cases reach the service, 123 and 404; "abc" must be refused without a call.
  EXPECT_EQ(brandmeister_.requests().size(), 2u);
}

TEST_F(ProxyEndpointsTest, LastHeardIsForwardedToTheRemoteService) {
  // The url parameter stays percent-encoded in the forwarded target, so decoding and encoding it
  // again on the way would be noticed if it changed a character.
  const std::string target = "/api/dstar/last-heard?url=http%3A%2F%2Fxlx.example%2Fdb%2F&module=B";
  auto reply = get(target);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.headers["content-type"], kJsonType);
  EXPECT_EQ(reply.body, R"({"ok":true,"rows":[{"callsign":"BG7XYZ","timeText":"12:00"}]})");
  // Fatal on purpose, since the next line reads the first recorded request and there must be one.
  ASSERT_EQ(remote_.requests().size(), 1u);
  EXPECT_EQ(remote_.requests()[0].target, "/checkin" + target);
}

TEST_F(ProxyEndpointsTest, CheckinSaveAnswersWithoutStoring) {
  // The first body declares records and the second request has no body; both get the same answer
  // with a count of 0. The length 13 matches {"records":1} and has to follow any change to it.
  for (const char* request : {"POST /api/checkins HTTP/1.1\r\nContent-Length: 13\r\n\r\n{\"records\":1}",
                              "POST /api/checkins HTTP/1.1\r\n\r\n"}) {
    auto reply = parse_reply(exchange(request).bytes);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.headers["content-type"], kJsonType);
    EXPECT_EQ(reply.body, R"({"ok":true,"recordCount":0,"local":true})");
  }
}

TEST_F(ProxyEndpointsTest, InstallationGivesTheEffectiveValues) {
  auto reply = get("/api/installation");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.headers["content-type"], kJsonType);
  // The ordered variant keeps the keys in the order of the text, so begin() is the first key sent.
  // The default json type sorts its keys and would hide that order.
  const auto json = nlohmann::ordered_json::parse(reply.body);
  EXPECT_EQ(json.begin().key(), "ok");
  EXPECT_EQ(json["remoteBase"], remote_.url("/checkin"));
  EXPECT_EQ(json["gridServiceBase"], "http://127.0.0.1:9/grid");
  // The BrandMeister address is set for this program but must not be given out.
  EXPECT_FALSE(json.contains("brandmeisterApiBase"));
  // Like every API call, only the console's own pages may ask.
  const auto foreign =
      exchange("GET /api/installation HTTP/1.1\r\nHost: 127.0.0.1:37175\r\nOrigin: http://evil.example\r\n\r\n");
  EXPECT_EQ(foreign.bytes, "");
  const auto rebound = exchange("GET /api/installation HTTP/1.1\r\nHost: evil.example:37175\r\n\r\n");
  EXPECT_EQ(rebound.bytes, "");
}

TEST_F(ProxyEndpointsTest, UnsetAddressesFailAtOnce) {
  // The first program has to end before the second starts: get takes no address, so it could not
  // choose between the two.
  host_.reset();
  start_host({{"CORVANE_BRANDMEISTER_API_BASE", ""}, {"CORVANE_REMOTE_BASE", ""}});
  // A lookup that cannot be made looks the same as an unknown id, 200 with a null device, whereas
  // last-heard reports a 502 that names the missing setting.
  auto device = get("/api/brandmeister/device?id=123");
  EXPECT_EQ(device.status, 200);
  EXPECT_EQ(device.body, R"({"ok":true,"id":"123","device":null})");
  auto last_heard = get("/api/ysf/last-heard?url=x");
  EXPECT_EQ(last_heard.status, 502);
  EXPECT_EQ(last_heard.body,
            R"x({"ok":false,"error":"Dashboard 网络请求失败：the remote service address is not configured (CORVANE_REMOTE_BASE)"})x");
  // The fakes are still running, so an empty record shows that the host contacted neither of them.
  EXPECT_TRUE(brandmeister_.requests().empty());
  EXPECT_TRUE(remote_.requests().empty());
  EXPECT_EQ(nlohmann::json::parse(get("/api/installation").body)["remoteBase"], "");
}

// What the host passes on from elsewhere can never act as the console: whatever the reply, the
// browser is told to run no script of it and to take its content type as given.
TEST_F(ProxyEndpointsTest, FetchedContentComesBackSandboxedAndNotSniffed) {
  const std::string page = proxy_target(device_.url("/page.html"));
  // The list includes failed fetches and a refused address, because the headers belong to these
  // endpoints as a whole and not just to successful replies.
  for (const std::string& target : {page, proxy_target(device_.url("/lh.json")),
                                    proxy_target(device_.url("/gone")),
                                    std::string("/mmdvm-proxy?url=ftp%3A%2F%2Fx%2F"),
                                    std::string("/api/brandmeister/device?id=123"),
                                    std::string("/api/ysf/last-heard?url=x")}) {
    auto reply = get(target);
    EXPECT_EQ(reply.headers["content-security-policy"], "sandbox") << target;
    EXPECT_EQ(reply.headers["x-content-type-options"], "nosniff") << target;
  }
  auto html = get(page);
  EXPECT_EQ(html.status, 200);
  EXPECT_EQ(html.headers["content-type"], "text/html");
  // The page text passes through unchanged, script included; what keeps the script from running is
  // the sandbox header, so that header must not be lost.
  EXPECT_EQ(html.body, "<script>fetch('/api/local-file',{method:'POST'})</script>");
  // The console's own files and the host's own answers are not fetched content.
  for (const std::string& target : {std::string("/"), std::string("/api/installation")}) {
    auto own = get(target);
    EXPECT_EQ(own.status, 200) << target;
    // Counting the key tells a missing header from one that is present but empty.
    EXPECT_EQ(own.headers.count("content-security-policy"), 0u) << target;
  }
}

}  // namespace
}  // namespace corvane
