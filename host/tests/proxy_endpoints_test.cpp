#include "endpoints/proxy_endpoints.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "endpoints/checkin_save.hpp"
#include "endpoints/installation.hpp"
#include "net/http_client.hpp"
#include "proxy_fakes.hpp"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using namespace testing_support;

// ---- device page proxy ----

class DevicePageProxyRefuses : public testing::TestWithParam<std::string> {};

// A target is refused with 400 when the url parameter is absent or empty, or when its decoded
// value does not start with a lower-case http scheme.
TEST_P(DevicePageProxyRefuses, TargetsWithoutAnHttpAddress) {
  const Reply r = handle_device_page_proxy(GetParam());
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.content_type, kPlain);
  EXPECT_EQ(r.body, "Invalid target url");
}

// The table pins exact matching: an upper-case scheme, an upper-case parameter name and a blank
// before the scheme (%20) are each refused rather than normalised.
INSTANTIATE_TEST_SUITE_P(Table, DevicePageProxyRefuses,
                         testing::Values("/mmdvm-proxy?", "/mmdvm-proxy?other=http%3A%2F%2Fx%2F", "/mmdvm-proxy?url=",
                                         "/mmdvm-proxy?url=HTTP%3A%2F%2F192.168.1.10%2F",
                                         "/mmdvm-proxy?url=Https://x/", "/mmdvm-proxy?url=ftp%3A%2F%2Fhost%2F",
                                         "/mmdvm-proxy?url=file:///etc/passwd", "/mmdvm-proxy?URL=http://x/",
                                         "/mmdvm-proxy?url=%20http://x/"));

// The recorded target shows that the address was decoded exactly once and that its query reached
// the device whole, including the part after "&".
TEST(DevicePageProxy, FetchesTheDecodedAddressWithItsAcceptHeader) {
  FakeHttpServer device([](const FakeRequest&) { return FakeReply::with(200, "text/html", "<table></table>"); });
  const Reply r = handle_device_page_proxy(proxy_target(device.url("/mmdvmhost/lh.php?a=1&b=2")));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "<table></table>");
  ASSERT_EQ(device.requests().size(), 1u);
  EXPECT_EQ(device.requests()[0].target, "/mmdvmhost/lh.php?a=1&b=2");
  EXPECT_EQ(device.requests()[0].header("accept"), "application/json,text/html,*/*");
}

TEST(DevicePageProxy, PassesTheDevicesContentTypeAndBytesOnUnchanged) {
  // The explicit length of 8 keeps the bytes after the embedded zero; built from the bare literal,
  // the string would end at "PNG".
  const std::string binary("\x89PNG\0\r\n\xff", 8);
  struct Case {
    std::string device_type;
    std::string body;
    std::string expected_type;
  };
  // The \xe9 byte is not valid UTF-8, so it would show up any re-encoding of the body. An empty
  // device type is the one case where the reply's type differs: it falls back to plain text.
  for (const Case& c : {Case{"application/json", R"({"a":1})", "application/json"},
                        Case{"text/html; charset=ISO-8859-1", "<p>\xe9</p>", "text/html; charset=ISO-8859-1"},
                        Case{"", binary, kPlain}, Case{"image/png", binary, "image/png"}}) {
    FakeHttpServer device([&](const FakeRequest&) { return FakeReply::with(200, c.device_type, c.body); });
    const Reply r = handle_device_page_proxy(proxy_target(device.url("/")));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.content_type, c.expected_type);
    EXPECT_EQ(r.body, c.body);
  }
}

// The device's own 404 page is dropped. The caller sees 502 with the status in the description, so
// a device error cannot be taken for a missing route of the host.
TEST(DevicePageProxy, AnErrorPageOfTheDeviceIsAFetchFailure) {
  FakeHttpServer device([](const FakeRequest&) { return FakeReply::with(404, "text/html", "<h1>Not Found</h1>"); });
  const Reply r = handle_device_page_proxy(proxy_target(device.url("/lh.php")));
  EXPECT_EQ(r.status, 502);
  EXPECT_EQ(r.content_type, kPlain);
  EXPECT_EQ(r.body, kUnreachable + "HTTP 404)");
}

TEST(DevicePageProxy, ADeviceThatIsOffGivesTheChineseTextAndTheClientsDescription) {
  const Reply r = handle_device_page_proxy(proxy_target(testing_support::refused_url()));
  EXPECT_EQ(r.status, 502);
  EXPECT_EQ(r.content_type, kPlain);
  ASSERT_TRUE(r.body.starts_with(kUnreachable)) << r.body;
  ASSERT_TRUE(r.body.ends_with(")"));
  // Cuts off the fixed text in front and the one closing parenthesis behind, leaving just the
  // client's description.
  const std::string description = r.body.substr(kUnreachable.size(), r.body.size() - kUnreachable.size() - 1);
  // Leaving out the first letter lets the check match both "Connect" and "connect", as the exact
  // wording belongs to the HTTP client.
  EXPECT_NE(description.find("onnect"), std::string::npos) << description;
}

TEST(DevicePageProxy, ASilentDeviceFailsWithinTheTimeOut) {
  FakeHttpServer device([](const FakeRequest&) { return stalled(); });
  const auto start = std::chrono::steady_clock::now();
  const Reply r = handle_device_page_proxy(proxy_target(device.url("/")), 300ms);
  // The limit is far above the 300ms passed in, so a slow test machine does not fail the test,
  // while a handler that ignored its time-out argument would.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_EQ(r.status, 502);
  EXPECT_TRUE(r.body.starts_with(kUnreachable)) << r.body;
  EXPECT_NE(r.body.find("timed out"), std::string::npos) << r.body;
}

TEST(DevicePageProxy, ABodyCutShortOrTooLargeIsReadFailed) {
  FakeHttpServer cut([](const FakeRequest&) { return cut_short(); });
  FakeHttpServer huge([](const FakeRequest&) { return unbounded_page(kFetchBodyCap + 1); });
  for (const FakeHttpServer* server : {&cut, &huge}) {
    const Reply r = handle_device_page_proxy(proxy_target(server->url("/")));
    EXPECT_EQ(r.status, 502);
    EXPECT_EQ(r.content_type, kPlain);
    EXPECT_EQ(r.body, "Read failed");
  }
}

TEST(DevicePageProxy, ARedirectIsAFailureWithItsStatusNotFollowed) {
  FakeHttpServer device([](const FakeRequest&) {
    FakeReply r;
    r.bytes = "HTTP/1.1 301 Moved\r\nLocation: http://127.0.0.1:1/\r\nContent-Length: 4\r\n\r\nmove";
    return r;
  });
  const Reply r = handle_device_page_proxy(proxy_target(device.url("/")));
  EXPECT_EQ(r.status, 502);
  EXPECT_NE(r.body.find("HTTP 301"), std::string::npos) << r.body;
  EXPECT_EQ(r.body.find("move"), std::string::npos) << r.body;
  EXPECT_EQ(device.requests().size(), 1u);
}

// ---- BrandMeister device lookup ----

std::string device_reply(const std::string& id, const std::string& device) {
  // The device text is spliced in as it stands, without parsing, so comparisons with this string
  // also cover white space and key order.
  return R"({"ok":true,"id":")" + id + R"(","device":)" + device + "}";
}

// The letter in "12a3" is dropped and the digits close up, so both the upstream path and the id in
// the reply are 123.
TEST(BrandmeisterDevice, KeepsOnlyTheDigitsOfTheIdAndAsksForThatDevice) {
  FakeHttpServer api([](const FakeRequest&) { return FakeReply::with(200, "application/json", R"({"id":123})"); });
  const Reply r = handle_brandmeister_device("/api/brandmeister/device?id=12a3", api.url(""));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.content_type, kJsonType);
  EXPECT_EQ(r.body, device_reply("123", R"({"id":123})"));
  ASSERT_EQ(api.requests().size(), 1u);
  EXPECT_EQ(api.requests()[0].target, "/v2/device/123");
  EXPECT_EQ(api.requests()[0].header("accept"), "application/json");
}

TEST(BrandmeisterDevice, AnIdWithoutDigitsIsRefusedWithoutAFetch) {
  FakeHttpServer api([](const FakeRequest&) { return FakeReply::with(200, "application/json", "{}"); });
  for (const char* target : {"/api/brandmeister/device?id=abc", "/api/brandmeister/device?id=",
                             "/api/brandmeister/device?", "/api/brandmeister/device?ID=123",
                             "/api/brandmeister/device?id=%EF%BC%91"}) {  // a full-width digit is no ASCII digit
    const Reply r = handle_brandmeister_device(target, api.url(""));
    EXPECT_EQ(r.status, 400) << target;
    EXPECT_EQ(r.content_type, kJsonType);
    EXPECT_EQ(r.body, R"({"ok":false,"error":"missing id"})") << target;
  }
  // Checked after the loop, so it covers every refused target: the id is tested before anything is
  // sent upstream.
  EXPECT_TRUE(api.requests().empty());
}

TEST(BrandmeisterDevice, WhatIsNoObjectGivesDeviceNull) {
  struct Case {
    int status;
    std::string body;
  };
  for (const Case& c : {Case{404, R"({"message":"not found"})"}, Case{200, "[1,2]"},
                        Case{200, ""}, Case{200, "  \n "}, Case{200, "null"}, Case{200, "<html>{</html>"}}) {
    FakeHttpServer api([&](const FakeRequest&) { return FakeReply::with(c.status, "application/json", c.body); });
    const Reply r = handle_brandmeister_device("/api/brandmeister/device?id=2340001", api.url(""));
    EXPECT_EQ(r.status, 200) << c.body;
    EXPECT_EQ(r.body, device_reply("2340001", "null")) << c.status << " " << c.body;
  }
}

// Blanks are skipped when deciding whether the body is an object, but the reply carries the body
// byte for byte.
TEST(BrandmeisterDevice, BlanksAroundTheObjectAreKeptInTheReply) {
  const std::string body = " \r\n\t{\"callsign\":\"BG7XYZ\"}\n";
  FakeHttpServer api([&](const FakeRequest&) { return FakeReply::with(200, "application/json", body); });
  EXPECT_EQ(handle_brandmeister_device("/api/brandmeister/device?id=1", api.url("")).body, device_reply("1", body));
}

TEST(BrandmeisterDevice, UnreachableSlowUnreadableOrFailingIsAFailureNotNoDevice) {
  FakeHttpServer silent([](const FakeRequest&) { return stalled(); });
  FakeHttpServer cut([](const FakeRequest&) { return cut_short(); });
  FakeHttpServer failing([](const FakeRequest&) { return FakeReply::with(500, "application/json", "{}"); });
  FakeHttpServer moved([](const FakeRequest&) { return FakeReply::with(302, "text/plain", ""); });
  const std::string refused = testing_support::refused_url("");
  for (const std::string& base : {refused, silent.url(""), cut.url(""), failing.url(""), moved.url("")}) {
    const Reply r = handle_brandmeister_device("/api/brandmeister/device?id=7", base, 300ms);
    EXPECT_EQ(r.status, 502) << base;
    EXPECT_EQ(r.content_type, kJsonType);
    const auto json = nlohmann::ordered_json::parse(r.body);
    EXPECT_EQ(json["ok"], false) << base;
    EXPECT_TRUE(json.at("error").get<std::string>().starts_with("BrandMeister API: ")) << r.body;
  }
}

// An empty base address is a valid setting that behaves like a failed lookup, not like a bad
// request.
TEST(BrandmeisterDevice, AnUnsetApiAddressGivesDeviceNullAtOnce) {
  const Reply r = handle_brandmeister_device("/api/brandmeister/device?id=7", "");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, device_reply("7", "null"));
}

// ---- last-heard forwarding ----

std::string error_of(const Reply& r) {
  // The ordered variant keeps keys as written, so begin() is the first key in the text. Plain
  // nlohmann::json sorts keys and would put "error" ahead of "ok".
  const auto json = nlohmann::ordered_json::parse(r.body);  // throws when the reply is not JSON
  EXPECT_EQ(json.begin().key(), "ok");
  EXPECT_EQ(json["ok"], false);
  return json.at("error").get<std::string>();
}

TEST(LastHeard, ForwardsTheTargetUnchangedAndPassesTheBodyOnAsJson) {
  // The trailing blank and the text/html label are deliberate differences: the blank must survive,
  // while the reply's type must be JSON whatever the remote says.
  const std::string body = R"({"ok":true,"rows":[{"callsign":"BG7XYZ"}]} )";
  FakeHttpServer remote([&](const FakeRequest&) { return FakeReply::with(200, "text/html", body); });
  // "%zz" is no valid escape, so decoding and re-encoding the query would alter or reject it. The
  // target has to be appended to the base path as raw text.
  for (const char* target : {"/api/ysf/last-heard?url=http%3A%2F%2Fysf.example%2F&x=%zz+y",
                             "/api/dstar/last-heard?url=http%3A%2F%2Fxlx.example%2F&module=B"}) {
    const Reply r = handle_last_heard(target, remote.url("/checkin"));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.content_type, kJsonType);
    EXPECT_EQ(r.body, body);
    // One server serves both rounds and its requests add up, so back() is the one just made.
    EXPECT_EQ(remote.requests().back().target, std::string("/checkin") + target);
    EXPECT_EQ(remote.requests().back().header("accept"), "application/json");
  }
}

TEST(LastHeard, AFetchFailureIsA502WithTheDescription) {
  // The upstream body is already an error object, yet it must not be passed on: the description is
  // built from the status.
  FakeHttpServer failing([](const FakeRequest&) { return FakeReply::with(503, "application/json", R"({"ok":false})"); });
  FakeHttpServer silent([](const FakeRequest&) { return stalled(); });
  struct Case {
    std::string base;
    std::string description_part;
  };
  for (const Case& c : {Case{failing.url(""), "HTTP 503"}, Case{silent.url(""), "timed out"},
                        Case{testing_support::refused_url(""), "onnect"}}) {
    const Reply r = handle_last_heard("/api/ysf/last-heard?url=x", c.base, 300ms);
    EXPECT_EQ(r.status, 502);
    EXPECT_EQ(r.content_type, kJsonType);
    const std::string error = error_of(r);
    EXPECT_TRUE(error.starts_with("Dashboard 网络请求失败：")) << error;
    EXPECT_NE(error.find(c.description_part), std::string::npos) << error;
  }
}

// Here the head arrived and only the body failed, which has its own fixed message without a
// description.
TEST(LastHeard, AnUnreadableBodyIsTheFixedReply) {
  FakeHttpServer cut([](const FakeRequest&) { return cut_short(); });
  const Reply r = handle_last_heard("/api/dstar/last-heard?url=x&module=C", cut.url(""));
  EXPECT_EQ(r.status, 502);
  EXPECT_EQ(r.content_type, kJsonType);
  EXPECT_EQ(r.body, R"({"ok":false,"error":"Dashboard 数据读取失败"})");
}

TEST(LastHeard, AnUnsetRemoteServiceFailsAtOnceSayingSo) {
  const Reply r = handle_last_heard("/api/ysf/last-heard?url=x", "");
  EXPECT_EQ(r.status, 502);
  EXPECT_EQ(error_of(r), "Dashboard 网络请求失败：the remote service address is not configured (CORVANE_REMOTE_BASE)");
}

TEST(LastHeard, ADescriptionWithQuotesBackslashesAndControlsStaysValidJson) {
  const std::string description = "say \"no\" \\ then\ttab\x01";
  const std::string body = dashboard_fetch_failure_json(description);
  EXPECT_EQ(body, R"({"ok":false,"error":"Dashboard 网络请求失败：say \"no\" \\ then\ttab\u0001"})");
  // Parsing the text back shows that the escaping loses nothing, beyond matching the expected
  // spelling.
  EXPECT_EQ(nlohmann::json::parse(body)["error"], "Dashboard 网络请求失败：" + description);
}

// ---- constant and settings replies ----

TEST(CheckinSave, AlwaysTheSameReply) {
  const Reply r = handle_checkin_save();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.content_type, kJsonType);
  EXPECT_EQ(r.body, R"({"ok":true,"recordCount":0,"local":true})");
}

TEST(InstallationReply, TheConsoleValuesAsJson) {
  Installation i;
  i.remote_base = "http://127.0.0.1:9/checkin";
  const Reply r = handle_installation(i);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.content_type, kJsonType);
  EXPECT_EQ(r.body, installation_console_json(i));
  // The line above compares two results of the same builder; this one checks the value
  // independently.
  EXPECT_EQ(nlohmann::json::parse(r.body)["remoteBase"], "http://127.0.0.1:9/checkin");
}

}  // namespace
}  // namespace corvane
