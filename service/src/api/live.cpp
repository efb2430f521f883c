/*
 * Builds what listeners of a shared net receive, and checks the bodies of the requests that start
 * and stop a share. A save, either just parsed or read back from storage, is reduced to LiveRow
 * values, and both routes end in the one live_snapshot_of that sorts the rows, writes the reply
 * text and hashes it into the entity tag. etag_matches compares such a tag with the header a
 * client sends back. The two request parsers reduce a body to a stored activity id or a token, or
 * return an error text through Parsed.
 */
#include "api/live.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "http/envelope.hpp"
#include "live_page_assets.hpp"
#include "util.hpp"

namespace corvane::service {
namespace {

using json = nlohmann::ordered_json;

// An absent member and one of another type both come back empty, so callers need a single check.
std::string text_of(const json& object, const char* name) {
  const auto it = object.find(name);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Parsing runs with exceptions off and marks bad input as discarded; too deep, malformed and
// non-object bodies all end as nullopt, and callers answer them with one message.
std::optional<json> small_object(std::string_view body) {
  if (json_depth(body) > kMaxJsonDepth) return std::nullopt;
  json parsed = json::parse(body, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  return parsed;
}

}  // namespace

bool is_live_token(std::string_view text) {
  // Only the form is tested here, not whether such a share exists.
  if (text.size() != kLiveTokenLength) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

std::string hour_minute(std::string_view time) {
  const auto t = time.find('T');
  const std::string_view clock = t == std::string_view::npos ? time : time.substr(t + 1);
  // The length test must come first, since it makes the fixed indexes below valid.
  // "2024-03-24T13:37:05" leaves "13:37:05" here and returns "13:37"; "9:05" is too short and
  // returns empty.
  if (clock.size() < 5 || clock[2] != ':') return {};
  for (std::size_t i : {0u, 1u, 3u, 4u}) {
    if (clock[i] < '0' || clock[i] > '9') return {};
  }
  return std::string(clock.substr(0, 5));
}

LiveSnapshot live_snapshot_of(const std::string& net_name, const std::string& control_callsign,
                              std::vector<LiveRow> rows, const std::string& updated_at) {
  // Newest first: the highest serial on top, rows without one after, later entries first.
  std::reverse(rows.begin(), rows.end());
  // Serials 1, none, 3, none arrive here reversed as none, 3, none, 1 and leave as 3, 1, then the
  // fourth entry before the second. A plain sort could swap such equal rows between calls and so
  // change the tag.
  std::stable_sort(rows.begin(), rows.end(), [](const LiveRow& a, const LiveRow& b) {
    return a.serial.value_or(0) > b.serial.value_or(0);
  });
  Json records = Json::array();
  for (const auto& r : rows) {
    Json row = Json::object();
    row["serial"] = r.serial ? Json(*r.serial) : Json(nullptr);
    row["callsign"] = r.callsign;
    row["time"] = r.time;
    row["qth"] = r.qth;
    records.push_back(std::move(row));
  }
  Json net = Json::object();
  net["name"] = net_name;
  net["controlCallsign"] = control_callsign;
  Json members = Json::object();
  members["net"] = std::move(net);
  // The count has to be read before records is moved from below.
  members["count"] = records.size();
  members["updatedAt"] = updated_at;
  members["records"] = std::move(records);
  LiveSnapshot out;
  out.body = to_text(ok_reply(std::move(members)).body);
  // The quotes are part of an entity tag, and etag_matches compares them too. The tag is 32 of the
  // hash's 64 hex digits.
  out.etag = "\"" + sha256_hex(out.body).substr(0, 32) + "\"";
  return out;
}

LiveSnapshot live_snapshot_of(const ActivitySave& save, const std::string& updated_at) {
  std::vector<LiveRow> rows;
  rows.reserve(save.records.size());
  for (const auto& r : save.records) rows.push_back({r.serial, r.callsign, hour_minute(r.time), r.qth});
  return live_snapshot_of(save.activity_name, save.control_callsign, std::move(rows), updated_at);
}

LiveSnapshot live_snapshot_of(const StoredActivity& stored) {
  std::vector<LiveRow> rows;
  rows.reserve(stored.records.size());
  for (const auto& r : stored.records) {
    // A record body that does not parse costs the row its qth only; the row itself stays in the
    // list.
    const json body = json::parse(r.body, nullptr, false);
    const std::string qth = body.is_object() ? trim(text_of(body, "qth")) : std::string();
    rows.push_back({r.serial, r.callsign, hour_minute(r.time), qth.substr(0, std::min<std::size_t>(qth.size(), 200))});
  }
  const json config = json::parse(stored.activity_config, nullptr, false);
  const std::string control = config.is_object() ? trim(text_of(config, "controlCallsign")) : std::string();
  return live_snapshot_of(stored.activity_name, control.substr(0, std::min<std::size_t>(control.size(), 64)),
                          std::move(rows), stored.saved_at);
}

bool etag_matches(std::string_view header, std::string_view etag) {
  std::size_t start = 0;
  // With W/"a", "b" the first pass yields "a" without its weak prefix and the second yields "b".
  // After a trailing comma start equals the size, which substr still accepts.
  while (start <= header.size()) {
    const auto comma = header.find(',', start);
    std::string tag = trim(header.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (tag.rfind("W/", 0) == 0) tag.erase(0, 2);
    if (tag == "*" || tag == etag) return true;
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return false;
}

Parsed<LiveShareRequest> parse_live_share(std::string_view body) {
  const auto root = small_object(body);
  if (!root) return Parsed<LiveShareRequest>::fail(both("请求内容不是有效的 JSON 对象", "The request body is not a JSON object."));
  ActivitySave save;
  save.activity_id = trim(text_of(*root, "activityId"));
  if (save.activity_id.empty() || save.activity_id.size() > kMaxActivityIdLength ||
      has_control_characters(save.activity_id)) {
    return Parsed<LiveShareRequest>::fail(both("activityId 无效", "activityId is not valid."));
  }
  // The same install id rule as a save's, so that "default" names the same stored net.
  const std::string install = trim(text_of(*root, "installId"));
  // An unusable install id is not an error: install_id stays unset and the request goes on, as in
  // parse_checkins.
  bool install_ok = !install.empty() && install.size() <= 64;
  for (char c : install) {
    install_ok = install_ok && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-');
  }
  if (install_ok) save.install_id = lower_ascii(install);
  return {LiveShareRequest{stored_activity_id(save)}, {}};
}

Parsed<std::string> parse_live_stop(std::string_view body) {
  const auto root = small_object(body);
  if (!root) return Parsed<std::string>::fail(both("请求内容不是有效的 JSON 对象", "The request body is not a JSON object."));
  // The token is not trimmed, so a blank around it fails the length check.
  std::string token = text_of(*root, "token");
  if (!is_live_token(token)) return Parsed<std::string>::fail(both("分享链接无效", "The share token is not valid."));
  return {std::move(token), {}};
}

// The extern declaration in the header gives this constant external linkage; a const at namespace
// scope would otherwise be private to this source. Any new kind of resource on the page, such as a
// font, needs its own entry here, because default-src blocks the rest.
const char* const kLivePagePolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; img-src 'self'; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// The page's three files, kept in live_page/ and built in as they are.
const std::string& live_page_html() {
  static const std::string page = kLivePageHtml;
  return page;
}

const std::string& live_page_script() {
  static const std::string script = kLivePageScript;
  return script;
}

const std::string& live_page_style() {
  static const std::string style = kLivePageStyle;
  return style;
}

}  // namespace corvane::service
