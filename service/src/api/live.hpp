#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/payloads.hpp"
#include "storage/storage.hpp"

namespace corvane::service {

// How many nets one key may share at once.
constexpr std::size_t kMaxLiveSharesPerKey = 5;

// Tokens are random_key(): 48 URL-safe characters, 288 bits from the CSPRNG.
constexpr std::size_t kLiveTokenLength = 48;
bool is_live_token(std::string_view text);

// One row of the public list: nothing but these four fields ever leaves a save.
struct LiveRow {
  std::optional<std::int64_t> serial;
  std::string callsign;
  std::string time;  // HH:MM
  std::string qth;
};

// The reply body of GET /api/live/<token> and its entity tag; rows newest first.
LiveSnapshot live_snapshot_of(const std::string& net_name, const std::string& control_callsign,
                              std::vector<LiveRow> rows, const std::string& updated_at);
LiveSnapshot live_snapshot_of(const ActivitySave& save, const std::string& updated_at);
// From a save as stored, whose record bodies are read again.
LiveSnapshot live_snapshot_of(const StoredActivity& stored);

// "HH:MM" of a record time written as YYYY-MM-DDTHH:MM (or HH:MM alone); empty otherwise.
std::string hour_minute(std::string_view time);

// Whether an If-None-Match header names the tag (a list, weak tags and "*" included).
bool etag_matches(std::string_view if_none_match, std::string_view etag);

// POST /api/live body: activityId and the installId that keeps "default" apart.
struct LiveShareRequest {
  std::string activity_id;  // as stored
};
Parsed<LiveShareRequest> parse_live_share(std::string_view body);
// POST /api/live/stop body: token.
Parsed<std::string> parse_live_stop(std::string_view body);

// The listeners' page and its own script and style.
const std::string& live_page_html();
const std::string& live_page_script();
const std::string& live_page_style();
// The page's Content-Security-Policy: its own script, style and data, nothing inline.
extern const char* const kLivePagePolicy;

}  // namespace corvane::service
