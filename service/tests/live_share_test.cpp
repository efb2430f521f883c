// Live check-in lists: the pure pieces (token form, times, entity tags, the whitelisted
// snapshot) and the real service sharing a saved net, updating it on each save, and ending it.
#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>
#include <set>

#include "api/live.hpp"
#include "support/running_service.hpp"
#include "test_support.hpp"
#include "util.hpp"

namespace corvane::service {
namespace {

using namespace testing_support;
using Json = nlohmann::ordered_json;

// Words that only ever appear in fields the public list must never carry.
const std::vector<std::string> kPrivateMarkers = {"PRIVATE-NOTE", "PRIVATE-DEVICE", "PRIVATE-POWER", "PRIVATE-ANTENNA",
                                                  "PRIVATE-MODE", "PRIVATE-CONTROL-QTH", "PRIVATE-CONTROL-DEVICE",
                                                  "PRIVATE-OPERATOR", "PRIVATE-CLIENT"};

// Builds a check-in with the four public fields (serial, callsign, time, qth) filled with ordinary
// values, and markers in most of the others. A marker found in a reply therefore proves that a
// field leaked.
Json live_record(int serial, const std::string& callsign, const std::string& time, const std::string& qth) {
  return {{"id", "r" + std::to_string(serial)}, {"serial", serial}, {"prefix", ""}, {"callsign", callsign},
          {"time", time}, {"qth", qth}, {"device", "PRIVATE-DEVICE"}, {"antenna", "PRIVATE-ANTENNA"},
          {"power", "PRIVATE-POWER"}, {"mode", "PRIVATE-MODE"}, {"signal", "59"}, {"remarks", "PRIVATE-NOTE"},
          {"notes", "PRIVATE-NOTE"}, {"activityName", "周三台网"}, {"controlCallsign", "BG4LIV"},
          {"controlQth", "PRIVATE-CONTROL-QTH"}, {"controlDevice", "PRIVATE-CONTROL-DEVICE"},
          {"operatorName", "PRIVATE-OPERATOR"}};
}

// Wraps the records in a full save request. In the net's settings only the name and control
// callsign are public, so the rest carry markers, as do the client's url and userAgent.
Json live_save_body(const std::string& activity, const Json& records, const std::string& saved_at) {
  return {{"activityId", activity},
          {"activityConfig", {{"name", "周三台网"}, {"controlCallsign", "BG4LIV"}, {"controlQth", "PRIVATE-CONTROL-QTH"},
                              {"controlDevice", "PRIVATE-CONTROL-DEVICE"}, {"controlAntenna", "PRIVATE-ANTENNA"},
                              {"controlPower", "PRIVATE-POWER"}}},
          {"records", records},
          {"profileStats", {{"entries", 3}}},
          {"client", {{"url", "PRIVATE-CLIENT"}, {"userAgent", "PRIVATE-CLIENT"}, {"installId", "install-1"},
                      {"savedAt", saved_at}}}};
}

// ---- Pure pieces --------------------------------------------------------------------------------

TEST(LiveToken, IsFortyEightUrlSafeCharactersAndNeverRepeats) {
  // insert reports false in second when the value is already there, which is how a repeated token
  // would show. The loop also ties random_key to is_live_token: the generator's output must stay
  // within the form that the check accepts.
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string token = random_key();
    EXPECT_TRUE(is_live_token(token)) << token;
    EXPECT_TRUE(seen.insert(token).second) << "repeated " << token;
  }
}

TEST(LiveToken, RefusesEveryOtherForm) {
  // Most bad tokens below are exactly 48 bytes long, so they pass a length check and must fail on
  // their characters. The one ending in \xC3\xA9 is 46 letters plus a two-byte character. The 47
  // and 49 letter ones fail on length alone.
  const std::string good(48, 'a');
  for (const std::string& bad : {std::string(), std::string(47, 'a'), std::string(49, 'a'), good.substr(0, 47) + ".",
                                 good.substr(0, 47) + "/", good.substr(0, 47) + "%", good.substr(0, 46) + "\xC3\xA9",
                                 good.substr(0, 47) + " ", std::string("../") + good.substr(3)}) {
    EXPECT_FALSE(is_live_token(bad)) << bad;
  }
  // 24 + 12 + 12 makes 48 characters, so upper-case letters, "-" and "_" are shown to be accepted
  // too.
  EXPECT_TRUE(is_live_token(std::string(24, 'Z') + std::string(12, '-') + std::string(12, '_')));
}

// The digits are cut out as written, with no zone conversion: 07:45:12.000Z stays 07:45. A bare
// hour and minute is accepted, a date without a time gives an empty text, and "ab:cd" stands in
// the right place but has no digits.
TEST(LiveTime, IsTheHourAndMinuteOfARecordTime) {
  EXPECT_EQ(hour_minute("2024-03-24T20:05"), "20:05");
  EXPECT_EQ(hour_minute("2024-03-24T07:45:12.000Z"), "07:45");
  EXPECT_EQ(hour_minute("21:30"), "21:30");
  EXPECT_EQ(hour_minute("2024-03-24"), "");
  EXPECT_EQ(hour_minute("2024-03-24Tab:cd"), "");
  EXPECT_EQ(hour_minute(""), "");
}

// The quotes are part of the tag, so a bare abc does not match. A weak tag matches the strong one
// with the same content, which is the comparison HTTP prescribes for If-None-Match.
TEST(LiveEtag, MatchesListsWeakTagsAndStar) {
  const std::string tag = "\"abc\"";
  EXPECT_TRUE(etag_matches("\"abc\"", tag));
  EXPECT_TRUE(etag_matches("W/\"abc\"", tag));
  EXPECT_TRUE(etag_matches("\"x\", \"abc\"", tag));
  EXPECT_TRUE(etag_matches("*", tag));
  EXPECT_FALSE(etag_matches("\"abd\"", tag));
  EXPECT_FALSE(etag_matches("abc", tag));
  EXPECT_FALSE(etag_matches("", tag));
}

// The records go in with serials 1, 3, 2 and must come out as 3, 2, 1. Times are cut to hour and
// minute, and markup in a QTH stays as it was sent, since the body is JSON and not HTML.
TEST(LiveSnapshot, HoldsOnlyTheWhitelistNewestFirst) {
  const Json records = Json::array({live_record(1, "BG1AAA", "2024-03-24T20:01", "北京"), live_record(3, "BG3CCC", "2024-03-24T20:09", "上海"),
                                    live_record(2, "BG2BBB", "2024-03-24T20:05", "广州 <b>&amp;")});
  // The body goes through parse_checkins as text, so the snapshot is built from a parsed save and
  // not from a hand-made structure.
  const auto save = parse_checkins(live_save_body("net", records, "2024-03-24T12:00:00.000Z").dump());
  ASSERT_TRUE(save) << save.error;
  const LiveSnapshot snapshot = live_snapshot_of(*save.value, "2024-03-24T12:00:01.000Z");
  for (const auto& marker : kPrivateMarkers) EXPECT_EQ(snapshot.body.find(marker), std::string::npos) << marker;
  const Json body = Json::parse(snapshot.body);
  EXPECT_EQ(body["ok"], true);
  EXPECT_EQ(body["net"], Json({{"name", "周三台网"}, {"controlCallsign", "BG4LIV"}}));
  EXPECT_EQ(body["count"], 3);
  EXPECT_EQ(body["updatedAt"], "2024-03-24T12:00:01.000Z");
  EXPECT_EQ(body["records"], Json::parse(R"([
    {"serial":3,"callsign":"BG3CCC","time":"20:09","qth":"上海"},
    {"serial":2,"callsign":"BG2BBB","time":"20:05","qth":"广州 <b>&amp;"},
    {"serial":1,"callsign":"BG1AAA","time":"20:01","qth":"北京"}])"));
  // The tag follows the content.
  EXPECT_EQ(snapshot.etag, live_snapshot_of(*save.value, "2024-03-24T12:00:01.000Z").etag);
  // Only updatedAt differs here, by one second. That alone changes the tag, since the time is part
  // of the body.
  EXPECT_NE(snapshot.etag, live_snapshot_of(*save.value, "2024-03-24T12:00:02.000Z").etag);
}

// ---- The real service, on SQLite and on PostgreSQL ----------------------------------------------

// Listeners poll the list often: no rate limit unless a test sets one.
Environment unlimited() { return {{"CORVANE_SERVICE_RATE_PER_SECOND", "0"}}; }

// No reply gives a null value. With exceptions switched off, a body that is not JSON gives a
// discarded value instead of throwing in the middle of a test.
Json live_json(const httplib::Result& res) { return res ? Json::parse(res->body, nullptr, false) : Json(); }

// Starts a real service for each test, on the backend given by the parameter, with one approved
// operator. The helpers send requests with that operator's key unless another one is passed.
class LiveShareTest : public testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    // SQLite runs pass this by; only the PostgreSQL runs depend on a server being there. The check
    // stands before the service is started, which is why service_ is an optional filled in SetUp.
    if (GetParam() != Backend::sqlite) SKIP_WITHOUT_POSTGRES();
    service_.emplace(GetParam(), unlimited());
    key_ = service_->approved_key("BG4LIV");
  }

  // An empty key means the fixture's own operator. It does not send an empty header, so requests
  // without a key are made by calling the client directly.
  httplib::Headers with_key(const std::string& key = "") const { return {{"x-ham-profile-key", key.empty() ? key_ : key}}; }

  httplib::Result save(const std::string& activity, const Json& records, const std::string& saved_at,
                       const std::string& key = "") {
    return service_->client().Post("/api/checkins", with_key(key), live_save_body(activity, records, saved_at).dump(),
                                   "application/json");
  }
  httplib::Result share(const std::string& activity, const std::string& key = "") {
    const Json body = {{"activityId", activity}, {"installId", "install-1"}};
    return service_->client().Post("/api/live", with_key(key), body.dump(), "application/json");
  }
  httplib::Result stop(const std::string& token, const std::string& key = "") {
    return service_->client().Post("/api/live/stop", with_key(key), Json({{"token", token}}).dump(), "application/json");
  }
  // Sends If-None-Match only when a tag is given, so the same helper serves both plain and
  // conditional reads. It sends no key, as a listener has none.
  httplib::Result list(const std::string& token, const std::string& if_none_match = "") {
    httplib::Headers headers;
    if (!if_none_match.empty()) headers.emplace("If-None-Match", if_none_match);
    return service_->client().Get("/api/live/" + token, headers);
  }
  // For tests where sharing is only preparation. It throws because googletest's ASSERT macros work
  // only in functions that return void, and the message carries the reply for the log.
  std::string shared_token(const std::string& activity) {
    const auto res = share(activity);
    if (!res || res->status != 200) throw std::runtime_error("share failed: " + (res ? res->body : std::string("no reply")));
    return live_json(res)["token"].get<std::string>();
  }

  std::optional<RunningService> service_;
  std::string key_;
};

// Walks one share through its life: save, share, read, conditional read, second save, stop. The
// order matters, since first_tag from the first read is used again after the save and after the
// end.
TEST_P(LiveShareTest, ASharedNetFollowsEverySaveWithItsTagAndEndsWhenStopped) {
  ASSERT_EQ(save("net-1", Json::array({live_record(1, "BG1AAA", "2024-03-24T20:01", "北京")}), "2024-03-24T12:00:00.000Z")->status, 200);
  const auto shared = share("net-1");
  ASSERT_TRUE(shared);
  ASSERT_EQ(shared->status, 200) << shared->body;
  const std::string token = live_json(shared)["token"];
  EXPECT_TRUE(is_live_token(token)) << token;
  EXPECT_EQ(live_json(shared)["path"], "/live/" + token);

  auto res = list(token);
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  EXPECT_EQ(res->get_header_value("Cache-Control"), "public, max-age=2");
  const std::string first_tag = res->get_header_value("ETag");
  EXPECT_EQ(first_tag.size(), 34u) << first_tag;
  EXPECT_EQ(live_json(res)["count"], 1);
  EXPECT_EQ(live_json(res)["records"][0]["callsign"], "BG1AAA");

  // Unchanged: 304 without a body, the same tag and cache rule.
  res = list(token, first_tag);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 304);
  EXPECT_EQ(res->body, "");
  EXPECT_EQ(res->get_header_value("ETag"), first_tag);
  EXPECT_EQ(res->get_header_value("Cache-Control"), "public, max-age=2");

  // A save of the shared net replaces the list at once.
  ASSERT_EQ(save("net-1",
                 Json::array({live_record(1, "BG1AAA", "2024-03-24T20:01", "北京"), live_record(2, "BG2BBB", "2024-03-24T20:04", "上海")}),
                 "2024-03-24T12:00:05.000Z")
                ->status,
            200);
  // The old tag is sent on purpose: the list has changed, so the reply must be a full 200 and not
  // a 304.
  res = list(token, first_tag);
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200);
  EXPECT_NE(res->get_header_value("ETag"), first_tag);
  EXPECT_EQ(live_json(res)["count"], 2);
  // Record 2 is now at the front, as the newest comes first, and it has the four public fields
  // alone.
  EXPECT_EQ(live_json(res)["records"][0], Json({{"serial", 2}, {"callsign", "BG2BBB"}, {"time", "20:04"}, {"qth", "上海"}}));

  // Sharing again gives the same link.
  EXPECT_EQ(live_json(share("net-1"))["token"], token);

  // The page is there while the token is.
  auto page = service_->client().Get("/live/" + token);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->get_header_value("Content-Security-Policy").find("script-src 'self'"), std::string::npos);

  res = stop(token);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200) << res->body;
  // Read without a tag and with an old one. An ended share must answer 404 in both cases, because
  // a 304 would tell the listener to go on showing the old copy. no-store keeps the refusal itself
  // out of caches.
  for (const std::string& tag : {std::string(), first_tag}) {
    res = list(token, tag);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 404);
    EXPECT_EQ(live_json(res)["ok"], false);
    EXPECT_NE(live_json(res)["error"].get<std::string>().find("Sharing has ended"), std::string::npos);
    EXPECT_EQ(res->get_header_value("Cache-Control"), "no-store");
  }
  // A save after the end shares nothing again.
  ASSERT_EQ(save("net-1", Json::array({live_record(3, "BG3CCC", "2024-03-24T20:09", "深圳")}), "2024-03-24T12:00:09.000Z")->status, 200);
  EXPECT_EQ(list(token)->status, 404);
  // The token is gone after the first stop, so stopping it again is not found.
  EXPECT_EQ(stop(token)->status, 404);
}

TEST_P(LiveShareTest, NoPrivateFieldEverReachesTheList) {
  const Json records = Json::array({live_record(1, "BG1AAA", "2024-03-24T20:01", "北京"), live_record(2, "BG2BBB", "2024-03-24T20:05", "上海")});
  ASSERT_EQ(save("net-p", records, "2024-03-24T12:00:00.000Z")->status, 200);
  const std::string token = shared_token("net-p");
  // Read once as shared (from the stored save) and once after a save (from the sent one).
  for (int round = 0; round < 2; ++round) {
    // The second round saves the same records with a later time, so the body is now built from the
    // request and not from storage. Both paths must filter alike.
    if (round == 1) ASSERT_EQ(save("net-p", records, "2024-03-24T12:00:05.000Z")->status, 200);
    const auto res = list(token);
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);
    for (const auto& marker : kPrivateMarkers) EXPECT_EQ(res->body.find(marker), std::string::npos) << marker << " in " << res->body;
    const Json body = live_json(res);
    // Comparing the whole set of keys catches more than the marker search: a new field fails the
    // test even when its value holds no marker.
    std::set<std::string> top;
    for (const auto& [k, v] : body.items()) top.insert(k);
    EXPECT_EQ(top, (std::set<std::string>{"ok", "net", "count", "updatedAt", "records"}));
    EXPECT_EQ(body["net"].size(), 2u);
    for (const auto& r : body["records"]) {
      std::set<std::string> fields;
      for (const auto& [k, v] : r.items()) fields.insert(k);
      EXPECT_EQ(fields, (std::set<std::string>{"serial", "callsign", "time", "qth"}));
    }
  }
}

// Tells the refusals apart: 401 for a missing or unknown key, 400 for a request that is malformed,
// 404 for a net or share that this key does not have.
TEST_P(LiveShareTest, SharingNeedsTheKeyAndASavedNetAndOnlyTheOwnerStopsIt) {
  EXPECT_EQ(share("never-saved")->status, 404);
  EXPECT_NE(live_json(share("never-saved"))["error"].get<std::string>().find("Save it first"), std::string::npos);
  ASSERT_EQ(save("net-o", Json::array({live_record(1, "BG1AAA", "2024-03-24T20:01", "北京")}), "2024-03-24T12:00:00.000Z")->status, 200);

  const Json body = {{"activityId", "net-o"}};
  auto res = service_->client().Post("/api/live", body.dump(), "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 401);
  res = service_->client().Post("/api/live", {{"x-ham-profile-key", "not-a-key"}}, body.dump(), "application/json");
  EXPECT_EQ(res->status, 401);
  EXPECT_EQ(service_->client().Post("/api/live", with_key(), "{not json", "application/json")->status, 400);
  EXPECT_EQ(service_->client().Post("/api/live", with_key(), R"({"activityId":""})", "application/json")->status, 400);

  // Another operator's key neither shares this net nor ends its share.
  const std::string token = shared_token("net-o");
  const std::string other = service_->approved_key("BG5OTH");
  // Another operator gets the same 404 as for a net that was never saved, so the reply does not
  // reveal that the net exists.
  EXPECT_EQ(share("net-o", other)->status, 404);
  EXPECT_EQ(stop(token, other)->status, 404);
  EXPECT_EQ(list(token)->status, 200);
  EXPECT_EQ(service_->client().Post("/api/live/stop", with_key(), R"({"token":"short"})", "application/json")->status, 400);
  EXPECT_EQ(service_->client().Post("/api/live/stop", Json({{"token", token}}).dump(), "application/json")->status, 401);
  // Read again after the refused stops, as a status code alone would not show that the share
  // survived them.
  EXPECT_EQ(list(token)->status, 200);
}

// All six nets are saved but only the first five are shared, so the refusal of the sixth comes
// from the limit and not from a missing save.
TEST_P(LiveShareTest, AKeySharesAtMostFiveNetsAtOnce) {
  std::vector<std::string> tokens;
  for (int i = 1; i <= 6; ++i) {
    const std::string id = "net-" + std::to_string(i);
    ASSERT_EQ(save(id, Json::array({live_record(1, "BG1AAA", "2024-03-24T20:01", "北京")}), "2024-03-24T12:00:00.000Z")->status, 200);
    if (i <= 5) tokens.push_back(shared_token(id));
  }
  auto res = share("net-6");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 409);
  EXPECT_NE(live_json(res)["error"].get<std::string>().find("At most 5"), std::string::npos);
  // An already shared net is no new share.
  EXPECT_EQ(live_json(share("net-3"))["token"], tokens[2]);
  // Stopping one share frees its place, so net-6, refused a moment ago, can now be shared.
  ASSERT_EQ(stop(tokens[0])->status, 200);
  EXPECT_EQ(share("net-6")->status, 200);
  // Another key has its own five.
  const std::string other = service_->approved_key("BG5OTH");
  ASSERT_EQ(save("net-x", Json::array(), "2024-03-24T12:00:00.000Z", other)->status, 200);
  EXPECT_EQ(share("net-x", other)->status, 200);
}

// The registration is deleted through the administrator's command while the service runs, so the
// share must end without a stop request from its owner.
TEST_P(LiveShareTest, DeletingTheRegistrationEndsItsShares) {
  ASSERT_EQ(save("net-d", Json::array({live_record(1, "BG1AAA", "2024-03-24T20:01", "北京")}), "2024-03-24T12:00:00.000Z")->status, 200);
  const std::string token = shared_token("net-d");
  // --all is needed because the operator is already approved and no longer waits in the queue.
  const auto listed = service_->admin({"registrations", "list", "--all"});
  const auto at = listed.out.find("BG4LIV");
  ASSERT_NE(at, std::string::npos) << listed.out;
  // Goes back from the callsign to the newline before it to find the start of the row. Without
  // such a newline the row is the first one and starts at 0. The 80 characters taken next only
  // have to cover the first column.
  const auto line_start = listed.out.rfind('\n', at);
  const std::string line = listed.out.substr(line_start == std::string::npos ? 0 : line_start + 1, 80);
  // The list's first column is the id.
  const std::string id = line.substr(0, line.find_first_of(" \t"));
  const auto deleted = service_->admin({"registrations", "delete", id});
  ASSERT_EQ(deleted.exit_code, 0) << deleted.err << deleted.out;
  // The service's own short read cache may still answer for a moment.
  for (int i = 0; i < 40 && list(token)->status == 200; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(list(token)->status, 404);
}

// Each test above runs once per backend, and backend_name supplies the suffix that tells the runs
// apart in the test names.
INSTANTIATE_TEST_SUITE_P(Backends, LiveShareTest, testing::Values(Backend::sqlite, Backend::postgresql), backend_name);

// ---- Form checks and limits, on SQLite ----------------------------------------------------------

class LiveTokenFormTest : public testing::TestWithParam<std::string> {};

TEST_P(LiveTokenFormTest, AMalformedTokenIsNotFoundWithTheEnvelope) {
  // Static, so the service is started once, at the first form, and shared by the rest. That works
  // because these requests only read and the rate limit is off.
  static RunningService service(Backend::sqlite, unlimited());
  const auto res = service.client().Get("/api/live/" + GetParam());
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 404);
  EXPECT_EQ(live_json(res)["ok"], false);
  EXPECT_TRUE(live_json(res)["error"].is_string());
  // The page route must refuse the same forms as the API. Its 404 page is checked for a policy
  // that allows nothing by default.
  const auto page = service.client().Get("/live/" + GetParam());
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 404);
  EXPECT_NE(page->get_header_value("Content-Security-Policy").find("default-src 'none'"), std::string::npos);
}

// The forms reach the service percent-encoded. 47 letters and %2E decode to 48 characters with a
// dot at the end, so the length is right and only the character is wrong. 48 letters and %00 would
// look valid to code that stops at a zero byte.
INSTANTIATE_TEST_SUITE_P(Forms, LiveTokenFormTest,
                         testing::Values("short", std::string(47, 'a') + "%2E", std::string(49, 'a'), "%27%20OR%201%3D1",
                                         std::string(48, 'a') + "%00", std::string(4000, 'a')));

// With a burst of 3, the first three requests get through and end in 404, as the token is well
// formed but unknown. The requests after them go to the page route, which must draw on the same
// allowance as the API.
TEST(LiveShareLimits, TheListIsRateLimitedPerAddress) {
  RunningService service(Backend::sqlite, {{"CORVANE_SERVICE_RATE_PER_SECOND", "1"}, {"CORVANE_SERVICE_RATE_BURST", "3"}});
  auto c = service.client();
  // The burst passes; beyond it the token route is refused like any other.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(c.Get("/api/live/" + std::string(48, 'a'))->status, 404) << i;
  std::string retry_after;
  // Up to three tries, because one request per second is granted anew and a slow run may let one
  // more pass. The loop ends at the first 429, which must carry a Retry-After header for the final
  // check to hold.
  for (int i = 0; i < 3 && retry_after.empty(); ++i) {
    const auto res = c.Get("/live/" + std::string(48, 'b'));
    ASSERT_TRUE(res);
    if (res->status == 429) retry_after = res->get_header_value("Retry-After");
  }
  EXPECT_FALSE(retry_after.empty()) << "no request was refused";
}

}  // namespace
}  // namespace corvane::service
