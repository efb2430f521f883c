/*
 * Turns request bodies into the structures that storage works with, and holds the small text rules
 * they share. Each parser passes the body through object_body, reads members with text_member, and
 * returns either a filled value or a bilingual error text in Parsed, stopping at the first error.
 * Wrong structure is refused, while many unusable details are cut, left unset or replaced by a
 * fallback. Large parts of a save are also kept as JSON text next to the fields copied out of
 * them, so that later readers can parse them again.
 */
#include "api/payloads.hpp"

#include <nlohmann/json.hpp>

#include "http/envelope.hpp"
#include "util.hpp"

namespace corvane::service {
namespace {

using json = nlohmann::ordered_json;

// Counts the bytes that do not have the form 10xxxxxx, which are the first bytes of UTF-8
// characters: "北京" is 6 bytes but counts as 2.
std::size_t code_points(std::string_view text) {
  std::size_t n = 0;
  for (char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  }
  return n;
}

std::string without_controls(std::string_view text) {
  std::string out;
  for (char c : text) {
    // Without the cast, a signed char would make the bytes of multi-byte characters negative, and
    // the test below would drop them.
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u != 0x7F) out += c;
  }
  return out;
}

// Reads the body as one JSON object; the nesting limit comes before the parser sees it.
Parsed<json> object_body(std::string_view body) {
  if (json_depth(body) > kMaxJsonDepth) {
    return Parsed<json>::fail(both("请求内容嵌套过深", "The request body is nested too deeply."));
  }
  json parsed = json::parse(body, nullptr, false);
  if (parsed.is_discarded()) return Parsed<json>::fail(both("请求内容不是有效的 JSON", "The request body is not valid JSON."));
  if (!parsed.is_object()) return Parsed<json>::fail(both("请求内容不是 JSON 对象", "The request body is not a JSON object."));
  return {std::move(parsed), {}};
}

// A missing member and one that is not a string look the same to the caller: empty.
std::string text_member(const json& object, const char* name) {
  const auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

// Accepts a serial as integer, whole float or digit string, and gives nullopt for anything below
// 1. So 12, 12.0 and " 012 " all become 12, while 12.5, 0 and "12a" give none.
std::optional<std::int64_t> serial_of(const json& value) {
  if (value.is_number_integer()) {
    const auto n = value.get<std::int64_t>();
    return n >= 1 ? std::optional(n) : std::nullopt;
  }
  if (value.is_number_float()) {
    const double d = value.get<double>();
    // The range is tested before the cast, because converting a double that does not fit an int64
    // is undefined. Below 9e15, which is under 2^53, a double still holds each whole number
    // exactly.
    if (d >= 1 && d < 9e15 && static_cast<double>(static_cast<std::int64_t>(d)) == d) {
      return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
  }
  if (value.is_string()) {
    const std::string t = trim(value.get<std::string>());
    // At most 15 digits always fit an int64, so stoll below cannot throw for overflow.
    if (t.empty() || t.size() > 15) return std::nullopt;
    for (char c : t) {
      if (c < '0' || c > '9') return std::nullopt;
    }
    const auto n = std::stoll(t);
    return n >= 1 ? std::optional(n) : std::nullopt;
  }
  return std::nullopt;
}

// The limit is in bytes, not characters. With a limit of 200, 67 characters of 3 bytes (201 bytes)
// are cut to 200, then lose the two bytes of the broken last one, leaving 66 characters in 198
// bytes.
std::string limited(std::string text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  text.resize(bytes);
  // Do not leave half a UTF-8 sequence at the end.
  while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80) text.pop_back();
  if (!text.empty() && (static_cast<unsigned char>(text.back()) & 0x80)) text.pop_back();
  return text;
}

// Writes compact JSON. The replace handler puts U+FFFD in place of invalid UTF-8, where the
// default handler would throw.
std::string dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace

// Errors in the outer structure refuse the whole save, but a record needs only to be an object:
// its missing or mistyped fields end up empty or unset.
Parsed<ActivitySave> parse_checkins(std::string_view body) {
  auto parsed = object_body(body);
  if (!parsed) return Parsed<ActivitySave>::fail(parsed.error);
  const json& root = *parsed.value;

  ActivitySave save;
  const auto id = root.find("activityId");
  if (id == root.end() || !id->is_string() || trim(id->get<std::string>()).empty()) {
    return Parsed<ActivitySave>::fail(both("缺少 activityId", "activityId is missing."));
  }
  save.activity_id = trim(id->get<std::string>());
  if (save.activity_id.size() > kMaxActivityIdLength || has_control_characters(save.activity_id)) {
    return Parsed<ActivitySave>::fail(both("activityId 无效", "activityId is not valid."));
  }

  const auto config = root.find("activityConfig");
  if (config == root.end() || !config->is_object()) {
    return Parsed<ActivitySave>::fail(both("activityConfig 必须是对象", "activityConfig must be an object."));
  }
  // The whole configuration is kept as text; the name, and the control callsign further down, are
  // copies that have been cleaned and shortened.
  save.activity_config = dump(*config);
  save.activity_name = limited(without_controls(trim(text_member(*config, "name"))), 400);

  const auto records = root.find("records");
  if (records == root.end() || !records->is_array()) {
    return Parsed<ActivitySave>::fail(both("records 必须是数组", "records must be an array."));
  }
  // Too many records are refused rather than cut off, so a sender never takes a partial save for a
  // full one. The check also bounds the reserve below.
  if (records->size() > kMaxRecordsPerSave) {
    return Parsed<ActivitySave>::fail(both("记录过多（最多 " + std::to_string(kMaxRecordsPerSave) + " 条）",
                                           "Too many records (at most " + std::to_string(kMaxRecordsPerSave) + ")."));
  }
  save.records.reserve(records->size());
  for (std::size_t i = 0; i < records->size(); ++i) {
    const json& r = (*records)[i];
    if (!r.is_object()) {
      const std::string at = "records[" + std::to_string(i) + "]";
      return Parsed<ActivitySave>::fail(both(at + " 不是对象", at + " is not an object."));
    }
    StoredRecord rec;
    rec.record_id = limited(without_controls(text_member(r, "id")), 100);
    if (const auto s = r.find("serial"); s != r.end()) rec.serial = serial_of(*s);
    rec.callsign = limited(without_controls(trim(text_member(r, "callsign"))), 64);
    rec.time = limited(without_controls(trim(text_member(r, "time"))), 40);
    rec.qth = limited(without_controls(trim(text_member(r, "qth"))), 200);
    // The body keeps the record as sent, including members not read here and a serial that
    // serial_of turned down. live_snapshot_of reads the qth of a stored save from such a body.
    rec.body = dump(r);
    save.records.push_back(std::move(rec));
  }

  const auto stats = root.find("profileStats");
  // Absent and null both count as not given and are stored as "{}"; another type is an error. The
  // client member follows the same rule.
  if (stats != root.end() && !stats->is_null() && !stats->is_object()) {
    return Parsed<ActivitySave>::fail(both("profileStats 必须是对象", "profileStats must be an object."));
  }
  save.profile_stats = stats != root.end() && stats->is_object() ? dump(*stats) : "{}";
  const auto client = root.find("client");
  if (client != root.end() && !client->is_null() && !client->is_object()) {
    return Parsed<ActivitySave>::fail(both("client 必须是对象", "client must be an object."));
  }
  save.client = client != root.end() && client->is_object() ? dump(*client) : "{}";
  if (client != root.end() && client->is_object()) {
    const std::string install = trim(text_member(*client, "installId"));
    bool install_ok = !install.empty() && install.size() <= 64;
    for (char c : install) {
      install_ok = install_ok && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-');
    }
    // Lower case makes ids that differ only in case name the same install. An unusable id is
    // passed over without an error.
    if (install_ok) save.install_id = lower_ascii(install);
    const std::string saved_at = text_member(*client, "savedAt");
    if (is_utc_iso(saved_at)) save.client_saved_at = saved_at;
  }
  save.control_callsign = limited(without_controls(trim(text_member(*config, "controlCallsign"))), 64);
  return {std::move(save), {}};
}

// "bg 1abc" becomes "BG1ABC". "BG1ABC/P" gives empty because of the slash, and "ABC" because it
// has no digit. The length of 3 to 12 is measured after blanks are removed.
std::string registration_callsign(std::string_view text) {
  std::string out;
  for (char c : upper_ascii(text)) {
    if (c == ' ' || c == '\t') continue;
    const bool letter = c >= 'A' && c <= 'Z';
    const bool digit = c >= '0' && c <= '9';
    if (!letter && !digit) return {};
    out += c;
  }
  bool has_letter = false;
  bool has_digit = false;
  for (char c : out) {
    has_letter |= c >= 'A' && c <= 'Z';
    has_digit |= c >= '0' && c <= '9';
  }
  if (out.size() < 3 || out.size() > 12 || !has_letter || !has_digit) return {};
  return out;
}

Parsed<RegistrationRequest> parse_registration(std::string_view body) {
  auto parsed = object_body(body);
  if (!parsed) return Parsed<RegistrationRequest>::fail(parsed.error);
  const json& root = *parsed.value;
  RegistrationRequest r;
  r.callsign = registration_callsign(text_member(root, "callsign"));
  if (r.callsign.empty()) {
    return Parsed<RegistrationRequest>::fail(both("注册呼号无效", "The registration callsign is not valid."));
  }
  r.crac_certificate = trim(text_member(root, "cracCertificate"));
  r.qth = trim(text_member(root, "qth"));
  r.repeater = trim(text_member(root, "repeater"));
  // Limits count characters, so Chinese text gets the same room as Latin text. A missing member
  // has length 0 and fails the minimum, which is why there is no separate test for it.
  const auto bad_text = [](const std::string& t, std::size_t min, std::size_t max) {
    return code_points(t) < min || code_points(t) > max || has_control_characters(t);
  };
  if (bad_text(r.crac_certificate, 4, 64) || bad_text(r.qth, 2, 100) || bad_text(r.repeater, 2, 100)) {
    return Parsed<RegistrationRequest>::fail(both("请完整填写注册资料", "Please complete the registration form."));
  }
  return {std::move(r), {}};
}

bool is_utc_iso(std::string_view text) {
  // 2024-03-24T12:00:00.000Z: the form toISOString() writes, so that texts compare as times.
  static constexpr std::string_view form = "dddd-dd-ddTdd:dd:dd.dddZ";
  // Equal length makes the index into text valid below. "2024-03-24T12:00:00Z" fails here with 20
  // characters against 24, as the milliseconds are required.
  if (text.size() != form.size()) return false;
  for (std::size_t i = 0; i < form.size(); ++i) {
    if (form[i] == 'd' ? (text[i] < '0' || text[i] > '9') : text[i] != form[i]) return false;
  }
  return true;
}

bool is_console_event(std::string_view name) {
  // A new event name must be added here first, or parse_client_event refuses it as unknown.
  for (const char* known : {"app-start", "app-version-check", "app-active", "new-activity", "monitor-source-change",
                            "sync-toggle", "excel-export-local", "adif-export-local"}) {
    if (name == known) return true;
  }
  return false;
}

// Only the event name can make the request fail once the body is an object. Version, edition and
// language fall back to a fixed word, so an event with odd client details is still counted.
Parsed<EventKey> parse_client_event(std::string_view body, const std::string& day) {
  auto parsed = object_body(body);
  if (!parsed) return Parsed<EventKey>::fail(parsed.error);
  const json& root = *parsed.value;
  EventKey key;
  key.day = day;
  key.event = text_member(root, "event");
  // The empty test has to stand before front(), which is undefined on an empty string.
  bool event_ok = !key.event.empty() && key.event.size() <= 64 && key.event.front() != '-';
  for (char c : key.event) event_ok = event_ok && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-');
  if (!event_ok) return Parsed<EventKey>::fail(both("事件名无效", "The event name is not valid."));
  if (!is_console_event(key.event)) return Parsed<EventKey>::fail(both("未知的事件名", "Unknown event name."));

  const auto client = root.find("client");
  // This needs a name of its own because c refers to it for the rest of the function when client
  // is missing or not an object; the reads below then find nothing and the fallbacks apply.
  const json empty = json::object();
  const json& c = client != root.end() && client->is_object() ? *client : empty;
  key.app_version = text_member(c, "appVersion");
  bool version_ok = !key.app_version.empty() && key.app_version.size() <= 32;
  for (char ch : key.app_version) {
    version_ok = version_ok && ((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') ||
                                (ch >= '0' && ch <= '9') || ch == '.' || ch == '-' || ch == '_');
  }
  if (!version_ok) key.app_version = "unknown";
  key.edition = text_member(c, "edition");
  if (key.edition != "desktop" && key.edition != "local-web" && key.edition != "public-web" &&
      key.edition != "desktop-web") {
    key.edition = "other";
  }
  key.language = text_member(c, "language");
  if (key.language != "zh" && key.language != "en") key.language = "other";
  return {std::move(key), {}};
}

std::string key_file_text(const std::string& callsign, const std::string& key, const std::string& issued_at) {
  Json file = Json::object();
  file["app"] = "Corvane";
  file["type"] = "shared-profile-access-key";
  file["version"] = 1;
  file["callsign"] = callsign;
  // The key is written out in full, so the returned text needs the same care as the key.
  file["key"] = key;
  file["issuedAt"] = issued_at;
  return file.dump(2) + "\n";
}

}  // namespace corvane::service
