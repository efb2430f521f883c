/*
 * Turns a saved net, held as JSON, into ADIF text: a header closed by <EOH>, then one line closed
 * by <EOR> for each record. adif_of_save sorts pointers to the record objects by serial and then
 * time, and builds each line from value_text, which reads a member, and field, which cleans and
 * tags it. A record's time goes from text to UTC milliseconds in record_time, then through utc_tm
 * and format to the date and time written. Helpers that cannot use their input return empty text
 * or nullopt, and adif_of_save picks the fallback or drops the tag, so one poor member does not
 * lose the record.
 */
#include "export/adif.hpp"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <optional>
#include <regex>
#include <vector>

namespace corvane::service {
namespace {

using json = nlohmann::ordered_json;

// Text of a member as String() gives it in the console: absent and null are empty.
std::string value_text(const json& object, const char* name) {
  const auto it = object.find(name);
  if (it == object.end() || it->is_null()) return {};
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number_integer()) return std::to_string(it->get<std::int64_t>());
  if (it->is_number_float()) {
    const double d = it->get<double>();
    // Whole floats print without a fraction, so 5.0 gives "5". The bound keeps the cast within the
    // range of int64.
    if (std::floor(d) == d && std::fabs(d) < 9e15) return std::to_string(static_cast<std::int64_t>(d));
    return it->dump();
  }
  if (it->is_boolean()) return it->get<bool>() ? "true" : "false";
  return it->is_object() ? "[object Object]" : it->dump();
}

std::string trim_js(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n\f\v");
  // For blank text, substr from npos would throw.
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n\f\v") - first + 1);
}

// Line breaks and angle brackets become spaces, so a value cannot start a tag or split a line:
// "<EOR>" comes out as "EOR".
std::string clean(const std::string& value) {
  std::string out = value;
  for (char& c : out) {
    if (c == '\r' || c == '\n' || c == '<' || c == '>') c = ' ';
  }
  return trim_js(out);
}

// Counts every byte that is not a UTF-8 continuation byte (10xxxxxx): "台网" is six bytes but counts
// as 2.
std::size_t code_points(const std::string& text) {
  std::size_t n = 0;
  for (char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  }
  return n;
}

// The length is taken after cleaning, so it matches the text written: MODE with " FM " gives
// "<MODE:2>FM". A value with nothing left gives no tag at all.
std::string field(const char* name, const std::string& value) {
  const std::string cleaned = clean(value);
  if (cleaned.empty()) return {};
  return "<" + std::string(name) + ":" + std::to_string(code_points(cleaned)) + ">" + cleaned;
}

// Full-width forms folded to ASCII, upper case, only letters, digits and "/".
std::string callsign_text(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    // 0xEF leads the three-byte sequences that include the full-width forms; the size test keeps
    // both following bytes in range.
    if (c == 0xEF && i + 2 < text.size()) {
      const unsigned cp = ((c & 0x0Fu) << 12) | ((static_cast<unsigned char>(text[i + 1]) & 0x3Fu) << 6) |
                          (static_cast<unsigned char>(text[i + 2]) & 0x3Fu);
      if (cp >= 0xFF01 && cp <= 0xFF5E) {
        // Full-width letters lie 0xFEE0 above their ASCII twins: EF BC A1 decodes to 0xFF21, which
        // becomes 0x41, "A".
        char a = static_cast<char>(cp - 0xFEE0);
        if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 32);
        if ((a >= 'A' && a <= 'Z') || (a >= '0' && a <= '9') || a == '/') out += a;
        // The whole sequence is consumed even when its character was dropped.
        i += 3;
        continue;
      }
    }
    // Bytes of other multi-byte characters fall outside the ranges below, so they are dropped one
    // at a time.
    char a = static_cast<char>(c);
    if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 32);
    if ((a >= 'A' && a <= 'Z') || (a >= '0' && a <= '9') || a == '/') out += a;
    ++i;
  }
  return out;
}

// Accepts a whole number from 1 to 2^53 - 1, the largest integer a JavaScript number holds without
// gaps, as an integer, a float or a text of digits. Thus 7, 7.0 and " 007 " all give 7, while 0,
// 7.5 and "7a" give nullopt.
std::optional<std::int64_t> serial_of(const json& record) {
  const auto it = record.find("serial");
  if (it == record.end()) return std::nullopt;
  if (it->is_number_integer()) {
    const auto n = it->get<std::int64_t>();
    return n >= 1 && n <= 9007199254740991 ? std::optional(n) : std::nullopt;
  }
  if (it->is_number_float()) {
    const double d = it->get<double>();
    return d >= 1 && d <= 9007199254740991.0 && std::floor(d) == d ? std::optional(static_cast<std::int64_t>(d))
                                                                    : std::nullopt;
  }
  if (it->is_string()) {
    const std::string t = trim_js(it->get<std::string>());
    // Sixteen digits are enough for the upper limit and cannot overflow stoll, which would throw.
    if (t.empty() || t.size() > 16 || t.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    const auto n = std::stoll(t);
    return n >= 1 && n <= 9007199254740991 ? std::optional(n) : std::nullopt;
  }
  return std::nullopt;
}

// Milliseconds since the epoch, or nullopt for a text that is no time.
std::optional<std::int64_t> record_time(const std::string& raw) {
  static const std::regex local(R"(^(\d{4})-(\d{2})-(\d{2})[T ](\d{2}):(\d{2})(?::(\d{2})(?:\.(\d{1,3})\d*)?)?$)");
  static const std::regex zoned(R"(^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})(?::(\d{2})(?:\.(\d+))?)?(Z|([+-])(\d{2}):(\d{2}))$)");
  const std::string text = trim_js(raw);
  std::smatch m;
  // Both lambdas read whichever match ran last. An optional group that is absent counts as 0, so
  // "12:30" has second 0.
  const auto num = [&](int i) { return m[i].matched ? std::stoi(m[i].str()) : 0; };
  const auto millis = [&](int i) {
    if (!m[i].matched) return 0;
    // The fraction is cut or padded to three digits: ".5" is 500 ms and ".123456" is 123 ms.
    std::string f = m[i].str().substr(0, 3);
    while (f.size() < 3) f += '0';
    return std::stoi(f);
  };
  if (std::regex_match(text, m, local)) {
    const int month = num(2), day = num(3), hour = num(4), minute = num(5), second = num(6);
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59) return std::nullopt;
    std::tm tm{};
    tm.tm_year = num(1) - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // A negative value makes mktime work out for itself whether summer time applied on that date.
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    return static_cast<std::int64_t>(t) * 1000 + millis(7);
  }
  if (std::regex_match(text, m, zoned)) {
    std::tm tm{};
    tm.tm_year = num(1) - 1900;
    tm.tm_mon = num(2) - 1;
    tm.tm_mday = num(3);
    tm.tm_hour = num(4);
    tm.tm_min = num(5);
    tm.tm_sec = num(6);
    if (tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 24 || tm.tm_min > 59 || tm.tm_sec > 59) {
      return std::nullopt;
    }
    std::int64_t t = static_cast<std::int64_t>(timegm(&tm)) * 1000 + millis(7);
    // Group 9 is the sign; "Z" leaves it unmatched and the time is already UTC.
    if (m[9].matched) {
      const int offset = (num(10) * 60 + num(11)) * 60000;
      // A zone ahead of UTC has the later clock, so its offset is taken off: 08:00+08:00 is 00:00
      // UTC.
      t += m[9].str() == "+" ? -offset : offset;
    }
    return t;
  }
  return std::nullopt;
}

std::tm utc_tm(std::int64_t ms) {
  // Rounds down before the epoch too: -1 ms belongs to second -1, where plain division would give
  // 0.
  const std::time_t seconds = static_cast<std::time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  return tm;
}

std::string format(const char* pattern, const std::tm& tm) {
  // The longest pattern used here gives 19 characters for a four-digit year, well within the
  // buffer.
  char buffer[64];
  std::strftime(buffer, sizeof buffer, pattern, &tm);
  return buffer;
}

}  // namespace

std::string display_version(const std::string& version) {
  static const std::regex form(R"(^(\d+)\.(\d+)\.(\d+)$)");
  std::smatch m;
  // Anything but three dotted numbers is returned unchanged.
  if (!std::regex_match(version, m, form)) return version;
  // Pads to two digits and leaves longer parts alone, so 1.12.3 becomes V1.12.03.
  const auto two = [](std::string s) { return s.size() < 2 ? std::string(2 - s.size(), '0') + s : s; };
  return "V" + m[1].str() + "." + two(m[2].str()) + "." + two(m[3].str());
}

std::string adif_of_save(const json& save, std::chrono::system_clock::time_point now_point) {
  const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(now_point.time_since_epoch()).count();
  const std::tm now = utc_tm(now_ms);
  const std::string version = display_version(CORVANE_SERVICE_VERSION);
  const json empty = json::object();
  // The contains test must come first, because operator[] on a const object requires the key to
  // exist. Without a usable activityConfig, lookups below read the empty object and give empty
  // text.
  const json& activity = save.contains("activityConfig") && save["activityConfig"].is_object() ? save["activityConfig"] : empty;

  // The default name of a new activity today, as the Chinese console would give it.
  const std::time_t seconds = static_cast<std::time_t>(now_ms / 1000);
  // This date is local while the header's is UTC, so they can differ by a day: 01:00 on the 2nd in
  // UTC+8 is still the 1st in UTC.
  std::tm local{};
  localtime_r(&seconds, &local);
  const std::string name = value_text(activity, "name");
  const std::string title = trim_js(name).empty() ? "台网活动 " + format("%Y-%m-%d", local) : name;

  // The first line must not begin with "<", since ADIF takes such a file to have no header.
  std::vector<std::string> lines = {
      clean("Corvane " + version + " ADIF export, created " + format("%Y-%m-%d %H:%M:%S", now) + " UTC"),
      field("ADIF_VER", "3.1.6"),
      field("PROGRAMID", "Corvane"),
      field("PROGRAMVERSION", version),
      field("CREATED_TIMESTAMP", format("%Y%m%d %H%M%S", now)),
      "<EOH>",
  };

  // These point into save, so sorting moves no JSON and leaves the caller's order untouched.
  std::vector<const json*> records;
  if (save.contains("records") && save["records"].is_array()) {
    for (const auto& r : save["records"]) {
      if (r.is_object()) records.push_back(&r);
    }
  }
  const auto time_of = [](const json& r) { return record_time(value_text(r, "time")); };
  std::stable_sort(records.begin(), records.end(), [&](const json* a, const json* b) {
    // Valid serials start at 1, so records without one count as 0 and come first.
    const auto sa = serial_of(*a).value_or(0);
    const auto sb = serial_of(*b).value_or(0);
    if (sa != sb) return sa < sb;
    const auto ta = time_of(*a);
    const auto tb = time_of(*b);
    return ta && tb && *ta < *tb;
  });

  const std::string station = callsign_text(value_text(activity, "controlCallsign"));
  for (const json* rp : records) {
    const json& r = *rp;
    // A time that cannot be read falls back to the moment of export. QSO_DATE and TIME_ON share
    // this one value, so they agree across midnight.
    const std::tm at = utc_tm(time_of(r).value_or(now_ms));
    // Cleaned before the empty test below, so a signal of only spaces or brackets also gets "59".
    // The same report serves as both sent and received.
    const std::string report = clean(value_text(r, "signal"));
    const std::string mode = clean(value_text(r, "mode"));
    const auto serial = serial_of(r);
    // Tags are written in the order of this list.
    std::vector<std::string> fields = {
        field("CALL", callsign_text(value_text(r, "callsign"))),
        field("STATION_CALLSIGN", station),
        field("QSO_DATE", format("%Y%m%d", at)),
        field("TIME_ON", format("%H%M%S", at)),
        field("MODE", mode.empty() ? "FM" : mode),
        field("RST_SENT", report.empty() ? "59" : report),
        field("RST_RCVD", report.empty() ? "59" : report),
        field("COMMENT", "via Corvane"),
        field("QTH", value_text(r, "qth")),
        field("MY_QTH", value_text(activity, "controlQth")),
        field("APP_CORVANE_LOGID", serial ? std::to_string(*serial) : ""),
        field("APP_CORVANE_ACTIVITY", title),
        field("APP_CORVANE_DEVICE", value_text(r, "device")),
        field("APP_CORVANE_MY_DEVICE", value_text(activity, "controlDevice")),
        field("APP_CORVANE_ANTENNA", value_text(r, "antenna")),
        field("APP_CORVANE_MY_ANTENNA", value_text(activity, "controlAntenna")),
        field("APP_CORVANE_POWER", value_text(r, "power")),
        field("APP_CORVANE_MY_POWER", value_text(activity, "controlPower")),
        field("APP_CORVANE_COMMENT_UTF8", value_text(r, "remarks")),
    };
    std::string line;
    for (const auto& f : fields) {
      // Skipped so that an absent value leaves no stray space.
      if (f.empty()) continue;
      line += f + " ";
    }
    lines.push_back(line + "<EOR>");
  }
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

}  // namespace corvane::service
