// Request bodies read into what the service stores, and the verification key file it writes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "api/payloads.hpp"
#include "util.hpp"

namespace corvane::service {
namespace {

using Json = nlohmann::ordered_json;

// Feeds request bodies to the three parsers for check-in saves, registrations and client events,
// then checks the key file text and the helpers for keys, hashes and JSON depth. This function
// builds a save body that is valid apart from the records passed in. The refusal tests change one
// member of it, so the expected error can only come from that change. Each parser returns a value
// or an error text.
Json net(Json records) {
  return {{"activityId", "5b0f3c3e-8f7e-4a55-9d7c-1f2e3d4c5b6a"},
          {"activityConfig", {{"name", "周三晚间点名"}, {"controlCallsign", "BG4ABC"}, {"serialStart", 1}}},
          {"records", std::move(records)},
          {"profileStats", {{"entries", 10}, {"callsigns", 2}}},
          {"client", {{"url", "http://127.0.0.1:37175/"}, {"userAgent", "test"}, {"savedAt", "2024-03-24T12:00:00.000Z"}}}};
}

TEST(CheckinsPayloadTest, KeepsEveryRecordWholeAndPicksOutItsKeyFields) {
  // operatorName is not among the fields picked out and is there to show that it survives in the
  // stored body. The third record has no time and is still accepted.
  const Json body = net({{{"id", "r1"}, {"serial", 1}, {"callsign", "BG4XYZ"}, {"time", "2024-03-24T20:01"},
                          {"qth", "江苏南京"}, {"operatorName", "kept"}},
                         {{"id", "r2"}, {"serial", "2"}, {"callsign", " BD7AA/P "}, {"time", "2024-03-24T20:02"}},
                         {{"id", "r3"}, {"serial", 0}, {"callsign", "BA1ZZ"}}});
  const auto parsed = parse_checkins(body.dump());
  ASSERT_TRUE(parsed) << parsed.error;
  const ActivitySave& s = *parsed.value;
  EXPECT_EQ(s.activity_id, "5b0f3c3e-8f7e-4a55-9d7c-1f2e3d4c5b6a");
  EXPECT_EQ(s.activity_name, "周三晚间点名");
  ASSERT_EQ(s.records.size(), 3u);
  EXPECT_EQ(s.records[0].record_id, "r1");
  EXPECT_EQ(s.records[0].serial, 1);
  EXPECT_EQ(s.records[0].callsign, "BG4XYZ");
  EXPECT_EQ(s.records[0].time, "2024-03-24T20:01");
  // The stored record is the record as sent, member order included.
  EXPECT_EQ(s.records[0].body, body["records"][0].dump());
  // A serial sent as the text "2" is read as the number 2.
  EXPECT_EQ(s.records[1].serial, 2);
  // Blanks around the callsign go, but the /P suffix stays.
  EXPECT_EQ(s.records[1].callsign, "BD7AA/P");
  // Serial 0 is stored as no serial; the record itself is kept.
  EXPECT_EQ(s.records[2].serial, std::nullopt);
  EXPECT_EQ(s.profile_stats, body["profileStats"].dump());
  EXPECT_EQ(s.client, body["client"].dump());
  EXPECT_EQ(s.activity_config, body["activityConfig"].dump());
}

// No records is a valid state of a log, unlike a records member that is not an array, which is
// refused below.
TEST(CheckinsPayloadTest, AnEmptyLogIsASave) {
  const auto parsed = parse_checkins(net(Json::array()).dump());
  ASSERT_TRUE(parsed) << parsed.error;
  EXPECT_TRUE(parsed.value->records.empty());
}

struct BadBody {
  const char* name;
  std::string body;
  const char* error_part;
};

class CheckinsBadBodyTest : public testing::TestWithParam<BadBody> {};

TEST_P(CheckinsBadBodyTest, IsRefusedWithAClearError) {
  const auto parsed = parse_checkins(GetParam().body);
  ASSERT_FALSE(parsed);
  EXPECT_NE(parsed.error.find(GetParam().error_part), std::string::npos) << parsed.error;
}

// Takes the body by value, so the caller's object is not changed.
Json without(Json j, const char* member) {
  j.erase(member);
  return j;
}

Json with(Json j, const char* member, Json value) {
  j[member] = std::move(value);
  return j;
}

// A blank activityId counts as missing, while one of 101 letters is present but not valid. Record
// numbers in errors start at 0: the empty object is accepted as records[0], and the 5 is named as
// records[1]. The TooDeep body is also an array, so the depth must be checked before the type, or
// the error would be that it is not a JSON object.
INSTANTIATE_TEST_SUITE_P(
    Bodies, CheckinsBadBodyTest,
    testing::Values(
        BadBody{"NotJson", "{\"activityId\":", "not valid JSON"},
        BadBody{"Array", "[]", "not a JSON object"},
        BadBody{"NoActivityId", without(net(Json::array()), "activityId").dump(), "activityId is missing"},
        BadBody{"BlankActivityId", with(net(Json::array()), "activityId", "  ").dump(), "activityId is missing"},
        BadBody{"LongActivityId", with(net(Json::array()), "activityId", std::string(101, 'a')).dump(), "activityId is not valid"},
        BadBody{"ConfigNotObject", with(net(Json::array()), "activityConfig", "x").dump(), "activityConfig must be an object"},
        BadBody{"RecordsNotArray", with(net(Json::array()), "records", Json::object()).dump(), "records must be an array"},
        BadBody{"RecordNotObject", net({Json::object(), 5}).dump(), "records[1] is not an object"},
        BadBody{"StatsNotObject", with(net(Json::array()), "profileStats", 3).dump(), "profileStats must be an object"},
        BadBody{"ClientNotObject", with(net(Json::array()), "client", "x").dump(), "client must be an object"},
        BadBody{"TooDeep", std::string(100, '[') + std::string(100, ']'), "nested too deeply"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CheckinsPayloadTest, TooManyRecordsAreRefused) {
  Json records = Json::array();
  // The <= makes one record more than the limit. Empty objects are enough, as an empty record is
  // not refused in itself.
  for (std::size_t i = 0; i <= kMaxRecordsPerSave; ++i) records.push_back(Json::object());
  const auto parsed = parse_checkins(net(records).dump());
  ASSERT_FALSE(parsed);
  EXPECT_NE(parsed.error.find("Too many records"), std::string::npos);
}

TEST(JsonDepthTest, CountsOnlyStructureOutsideStrings) {
  EXPECT_EQ(json_depth("{}"), 1u);
  // The object is level 1 and the array in it level 2; [1] reaches 3 and closes back to 2 before
  // {"b":2} reaches 3 again. The result is the deepest level, not the number of brackets.
  EXPECT_EQ(json_depth("{\"a\":[[1],{\"b\":2}]}"), 3u);
  // The escaped quote does not end the string, so the brackets on both sides of it are text and
  // only the outer object counts.
  EXPECT_EQ(json_depth("{\"a\":\"[[[[\\\"[[\"}"), 1u);
  // A bare value opens nothing, so its depth is 0.
  EXPECT_EQ(json_depth("42"), 0u);
}

// Upper case and trimming give each callsign one stored form, however it was typed.
TEST(RegistrationPayloadTest, CallsignIsUpperCaseAndTextsTrimmed) {
  const auto parsed = parse_registration(
      R"({"callsign":" bg4abc ","cracCertificate":" A1234 ","qth":" 江苏 ","repeater":" YSF-46004 "})");
  ASSERT_TRUE(parsed) << parsed.error;
  EXPECT_EQ(parsed.value->callsign, "BG4ABC");
  EXPECT_EQ(parsed.value->crac_certificate, "A1234");
  EXPECT_EQ(parsed.value->qth, "江苏");
  EXPECT_EQ(parsed.value->repeater, "YSF-46004");
}

struct BadForm {
  const char* name;
  const char* body;
  const char* error_part;
};

class RegistrationBadFormTest : public testing::TestWithParam<BadForm> {};

TEST_P(RegistrationBadFormTest, IsRefused) {
  const auto parsed = parse_registration(GetParam().body);
  ASSERT_FALSE(parsed);
  EXPECT_NE(parsed.error.find(GetParam().error_part), std::string::npos) << parsed.error;
}

// A suffix such as /P is refused here, although a check-in record may carry one. Missing, short
// and malformed texts share one message. In ControlCharacter the escape takes the four digits 0001
// and the last 4 is an ordinary character; the raw body holds no control character, so the check
// has to look at the decoded text.
INSTANTIATE_TEST_SUITE_P(
    Forms, RegistrationBadFormTest,
    testing::Values(
        BadForm{"NoCallsign", R"({"cracCertificate":"A1234","qth":"JS","repeater":"YS"})", "callsign is not valid"},
        BadForm{"CallsignWithSlash", R"({"callsign":"BG4ABC/P","cracCertificate":"A1234","qth":"JS","repeater":"YS"})", "callsign is not valid"},
        BadForm{"CallsignWithoutDigit", R"({"callsign":"ABCDEF","cracCertificate":"A1234","qth":"JS","repeater":"YS"})", "callsign is not valid"},
        BadForm{"ShortCertificate", R"({"callsign":"BG4ABC","cracCertificate":"A12","qth":"JS","repeater":"YS"})", "complete the registration form"},
        BadForm{"ShortQth", R"({"callsign":"BG4ABC","cracCertificate":"A1234","qth":"J","repeater":"YS"})", "complete the registration form"},
        BadForm{"NoRepeater", R"({"callsign":"BG4ABC","cracCertificate":"A1234","qth":"JS"})", "complete the registration form"},
        BadForm{"ControlCharacter", R"({"callsign":"BG4ABC","cracCertificate":"A1\u00014","qth":"JS","repeater":"YS"})", "complete the registration form"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ClientEventPayloadTest, KeepsOnlyTheCountedFields) {
  // The build, installId and activityName members are sent to show that extra members do not make
  // the event fail. The day comes from the second argument, not from the body.
  const auto parsed = parse_client_event(
      R"({"event":"monitor-source-change","client":{"appVersion":"V1.04.03","build":"production","edition":"local-web","language":"en","installId":"secret"},"activityName":"x"})",
      "2024-03-24");
  ASSERT_TRUE(parsed) << parsed.error;
  EXPECT_EQ(parsed.value->day, "2024-03-24");
  EXPECT_EQ(parsed.value->event, "monitor-source-change");
  EXPECT_EQ(parsed.value->app_version, "V1.04.03");
  EXPECT_EQ(parsed.value->edition, "local-web");
  EXPECT_EQ(parsed.value->language, "en");
}

// The event still counts when its details are not recognised. Folding them into fixed words keeps
// text chosen by the client out of the totals and limits how many different totals can arise.
TEST(ClientEventPayloadTest, UnknownValuesAreFoldedNotStored) {
  const auto parsed = parse_client_event(
      R"({"event":"app-start","client":{"appVersion":"<script>","edition":"pirate","language":"fr"}})", "2024-03-24");
  ASSERT_TRUE(parsed) << parsed.error;
  EXPECT_EQ(parsed.value->app_version, "unknown");
  EXPECT_EQ(parsed.value->edition, "other");
  EXPECT_EQ(parsed.value->language, "other");
}

TEST(ClientEventPayloadTest, EventNameMustBeLowerCaseWithHyphens) {
  // In turn: capitals with a blank, an empty name, no name at all, and a name that starts with a
  // hyphen.
  for (const char* body : {R"({"event":"App Start"})", R"({"event":""})", R"({})", R"({"event":"-x"})"}) {
    EXPECT_FALSE(parse_client_event(body, "2024-03-24")) << body;
  }
}

TEST(KeyFileTest, HasTheMembersInOrderWithTwoBlankIndentation) {
  // The whole text is compared, so member order, indentation, the unquoted version number and the
  // final line break are all part of the format.
  EXPECT_EQ(key_file_text("BG4ABC", "k123", "2024-03-24T12:00:00.000Z"),
            "{\n"
            "  \"app\": \"Corvane\",\n"
            "  \"type\": \"shared-profile-access-key\",\n"
            "  \"version\": 1,\n"
            "  \"callsign\": \"BG4ABC\",\n"
            "  \"key\": \"k123\",\n"
            "  \"issuedAt\": \"2024-03-24T12:00:00.000Z\"\n"
            "}\n");
}

TEST(KeyTest, KeysAreLongUrlSafeAndDifferent) {
  const std::string a = random_key();
  const std::string b = random_key();
  // Each character from a 64-character alphabet carries 6 bits, so 48 characters make 288 bits.
  // That is 36 bytes, a multiple of 3, so the encoding needs no padding.
  EXPECT_EQ(a.size(), 48u);
  EXPECT_NE(a, b);
  EXPECT_EQ(a.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"), std::string::npos);
  // The well-known SHA-256 result for "abc". It also fixes lower-case hex: keys are looked up by
  // this text, so another spelling would no longer match the hashes already stored.
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace corvane::service
