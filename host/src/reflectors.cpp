/*
 * Turns the JSON text of a reflector file into tables in one fixed form, or into a one-line reason
 * why it is refused. Small checkers each take a JSON value and its position in the file, and throw
 * Bad at the first fault; the table builders call them row by row, and the check function turns
 * the exception into a result. Loading starts from the built-in tables and replaces them only
 * after the whole file has passed. Built-in text and file text go through the same check, so both
 * come out in the same form.
 */
#include "reflectors.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>

namespace corvane {

namespace {

using Json = nlohmann::ordered_json;

// Applies to each of the three lists on its own, not to their sum.
constexpr std::size_t kMaxRows = 2000;
constexpr std::size_t kMaxNameBytes = 100;
constexpr std::size_t kMaxDescriptionBytes = 200;
constexpr std::size_t kMaxHostBytes = 253;
constexpr std::size_t kMaxUrlBytes = 500;

// What is wrong and where, e.g. `ysfVerified[2].dashboardUrl: ...`.
struct Bad : std::runtime_error {
  using std::runtime_error::runtime_error;
};

[[noreturn]] void fail(const std::string& where, const std::string& what) { throw Bad(where + ": " + what); }

// Quotes text for a one-line message: JSON escaping turns line breaks into \n, and the replace
// handler swaps invalid UTF-8 for a substitute character where dump would otherwise throw. That
// matters for file paths, which may hold arbitrary bytes.
std::string json_quoted(std::string_view text) { return Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace); }

// The reference points into the parsed document, so it is good only while that document lives and
// is unchanged.
const Json& member(const Json& object, const std::string& where, const char* key) {
  const auto found = object.find(key);
  if (found == object.end()) fail(where, std::string("\"") + key + "\" is missing");
  return *found;
}

// Refusing unknown keys makes a misspelt optional one, such as "dashboardURL", an error instead of
// a value that silently goes missing.
void only_members(const Json& object, const std::string& where, std::initializer_list<std::string_view> allowed) {
  for (const auto& item : object.items()) {
    if (std::find(allowed.begin(), allowed.end(), item.key()) == allowed.end()) {
      fail(where, "unknown member " + json_quoted(item.key()));
    }
  }
}

// The limit counts UTF-8 bytes, so a two-byte letter uses up two. With `required` false an empty
// text passes, but a null or a number is still refused.
std::string text(const Json& value, const std::string& where, std::size_t max_bytes, bool required) {
  if (!value.is_string()) fail(where, "must be a text");
  const auto& s = value.get_ref<const std::string&>();
  if (required && s.empty()) fail(where, "must not be empty");
  if (s.size() > max_bytes) fail(where, "longer than " + std::to_string(max_bytes) + " bytes");
  // Unsigned matters here: as signed char, the bytes of non-ASCII letters would be negative and
  // count as control characters.
  for (const unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) fail(where, "holds a control character");
  }
  return s;
}

std::string optional_text(const Json& object, const std::string& where, const char* key, std::size_t max_bytes) {
  const auto found = object.find(key);
  // Only an absent key gives the empty text; a key that is present must hold a text, so null
  // fails.
  return found == object.end() ? std::string() : text(*found, where + "." + key, max_bytes, false);
}

// Digits as a text or a whole number; empty only where `required` is false.
std::string digits(const Json& value, const std::string& where, std::size_t max_digits, bool required) {
  std::string s;
  // Negative and fractional numbers are not of the unsigned kind and end in the failure below. A
  // text keeps its leading zeros, which a JSON number cannot have.
  if (value.is_number_unsigned()) {
    s = std::to_string(value.get<std::uint64_t>());
  } else if (value.is_string()) {
    s = value.get<std::string>();
  } else {
    fail(where, "must be digits");
  }
  if (s.empty() && !required) return s;
  if (s.empty() || s.size() > max_digits || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    fail(where, "must be 1 to " + std::to_string(max_digits) + " digits");
  }
  return s;
}

// Only `s` is lowered, so the prefix must be given in lower case.
bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), s.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == b;
         });
}

// An http or https address with a host, printable ASCII without blanks, no user name.
std::string address(const Json& value, const std::string& where, bool required) {
  const std::string s = text(value, where, kMaxUrlBytes, required);
  if (s.empty()) return s;
  std::size_t scheme = 0;
  if (starts_with_nocase(s, "http://")) {
    scheme = 7;
  } else if (starts_with_nocase(s, "https://")) {
    scheme = 8;
  } else {
    fail(where, "only http:// and https:// addresses are accepted, not " + json_quoted(s));
  }
  // Stricter than the check in text(), which lets blanks and non-ASCII letters through.
  for (const unsigned char c : s) {
    if (c <= 0x20 || c >= 0x7f) fail(where, "an address of printable ASCII without blanks is needed");
  }
  const std::string_view authority = std::string_view(s).substr(scheme, s.find_first_of("/?#", scheme) - scheme);
  if (authority.empty() || authority.front() == ':') fail(where, "the address names no host");
  // Only the authority is searched, so an "@" later in the path or query is accepted.
  if (authority.find('@') != std::string_view::npos) fail(where, "an address with a user name is refused");
  return s;
}

std::string host_name(const Json& value, const std::string& where) {
  const std::string s = text(value, where, kMaxHostBytes, true);
  for (const char c : s) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
    if (!ok) fail(where, "a host name of letters, digits, \".\" and \"-\" is needed");
  }
  return s;
}

// The list must be present but may be empty.
const Json& rows_of(const Json& root, const char* key) {
  const Json& rows = member(root, "the file", key);
  if (!rows.is_array()) fail(key, "must be a list");
  if (rows.size() > kMaxRows) fail(key, "more than " + std::to_string(kMaxRows) + " entries");
  return rows;
}

// Builds one YSF list. `verified` makes the dashboard address compulsory; without it, an absent or
// empty address becomes "". Each entry gets all seven keys as texts, so readers need not test for
// absent ones.
Json ysf_table(const Json& root, const char* key, bool verified) {
  Json out = Json::array();
  std::set<std::string> numbers;
  const Json& rows = rows_of(root, key);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::string where = std::string(key) + "[" + std::to_string(i) + "]";
    const Json& row = rows[i];
    if (!row.is_object()) fail(where, "must be an object");
    only_members(row, where, {"number", "name", "description", "host", "port", "dmr2ysf", "dashboardUrl"});
    std::string number = digits(member(row, where, "number"), where + ".number", 5, true);
    // Padding comes before the duplicate test, so 7, "7" and "00007" all become "00007" and count
    // as the same reflector.
    number.insert(0, 5 - number.size(), '0');
    if (!numbers.insert(number).second) fail(where, "reflector " + number + " is listed twice");
    const auto port_text = digits(member(row, where, "port"), where + ".port", 5, true);
    // At most five digits got this far, so stoul sees no more than 99999 and cannot overflow.
    if (std::stoul(port_text) < 1 || std::stoul(port_text) > 65535) fail(where + ".port", "must be 1 to 65535");
    const auto dmr = row.find("dmr2ysf");
    const auto dashboard = row.find("dashboardUrl");
    if (verified && dashboard == row.end()) fail(where, "\"dashboardUrl\" is missing");
    Json entry;
    entry["number"] = number;
    entry["name"] = text(member(row, where, "name"), where + ".name", kMaxNameBytes, true);
    entry["description"] = optional_text(row, where, "description", kMaxDescriptionBytes);
    entry["host"] = host_name(member(row, where, "host"), where + ".host");
    // Going through a number drops leading zeros: "00080" is stored as "80".
    entry["port"] = std::to_string(std::stoul(port_text));
    entry["dmr2ysf"] = dmr == row.end() ? std::string() : digits(*dmr, where + ".dmr2ysf", 7, false);
    // Passing `verified` as the required flag also refuses an address that is present but empty,
    // which the test for a missing key does not catch.
    entry["dashboardUrl"] = dashboard == row.end() ? std::string() : address(*dashboard, where + ".dashboardUrl", verified);
    out.push_back(std::move(entry));
  }
  return out;
}

Json dstar_table(const Json& root) {
  Json out = Json::array();
  std::set<std::string> designators;
  const Json& rows = rows_of(root, "dstar");
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::string where = "dstar[" + std::to_string(i) + "]";
    const Json& row = rows[i];
    if (!row.is_object()) fail(where, "must be an object");
    only_members(row, where, {"reflector", "modules", "name", "url"});
    std::string reflector = text(member(row, where, "reflector"), where + ".reflector", 8, true);
    // Upper case first, so that "xlx355" and "XLX355" meet as duplicates and the test below needs
    // only A to Z and digits. The upper length limit was already applied by text().
    std::transform(reflector.begin(), reflector.end(), reflector.begin(),
                   [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); });
    if (reflector.size() < 3 || !std::all_of(reflector.begin(), reflector.end(), [](char c) {
          return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        })) {
      fail(where + ".reflector", "must be 3 to 8 letters and digits, such as \"XLX355\"");
    }
    if (!designators.insert(reflector).second) fail(where, "reflector " + reflector + " is listed twice");
    const Json& modules = member(row, where, "modules");
    if (!modules.is_array() || modules.empty()) fail(where + ".modules", "must be a list of module letters");
    Json letters = Json::array();
    // Started anew for each row: a letter may recur under another reflector, but not twice under
    // one, where "a" and "A" are the same module.
    std::set<char> seen;
    for (const auto& module : modules) {
      // The order counts: the type is tested before the text is taken, and the length before its
      // first character is read.
      const bool letter = module.is_string() && module.get_ref<const std::string&>().size() == 1 &&
                          std::isalpha(static_cast<unsigned char>(module.get_ref<const std::string&>()[0]));
      if (!letter) fail(where + ".modules", "each module is one letter A to Z");
      const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(module.get_ref<const std::string&>()[0])));
      if (!seen.insert(upper).second) fail(where + ".modules", std::string("module ") + upper + " is listed twice");
      letters.push_back(std::string(1, upper));
    }
    Json entry;
    entry["reflector"] = reflector;
    entry["modules"] = std::move(letters);
    entry["name"] = text(member(row, where, "name"), where + ".name", kMaxNameBytes, true);
    entry["url"] = address(member(row, where, "url"), where + ".url", true);
    out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace

// Exactly one of the two results is set on return: the tables, or the problem. Syntax errors are
// told by byte position, faults in the content by the name of the entry.
ReflectorCheck check_reflector_json(std::string_view text_in) {
  ReflectorCheck check;
  Json root;
  try {
    root = Json::parse(text_in);
  } catch (const Json::parse_error& e) {
    check.problem = "not JSON (error at byte " + std::to_string(e.byte) + ")";
    return check;
  }
  try {
    if (!root.is_object()) fail("the file", "must hold one JSON object");
    only_members(root, "the file", {"standIn", "ysfVerified", "ysfFallback", "dstar"});
    bool stand_in = false;
    if (const auto found = root.find("standIn"); found != root.end()) {
      if (!found->is_boolean()) fail("standIn", "must be true or false");
      stand_in = found->get<bool>();
    }
    // Filled apart from the result and moved over only after all three lists have passed, so a
    // fault in the last one leaves no partial tables behind.
    Json tables;
    tables["standIn"] = stand_in;
    tables["ysfVerified"] = ysf_table(root, "ysfVerified", true);
    tables["ysfFallback"] = ysf_table(root, "ysfFallback", false);
    tables["dstar"] = dstar_table(root);
    check.tables = std::move(tables);
  } catch (const Bad& e) {
    check.problem = e.what();
  }
  return check;
}

// Leaves `file` and `problem` empty, which marks that no file was asked for.
ReflectorTables built_in_reflectors() {
  ReflectorTables reflectors;
  auto check = check_reflector_json(kReflectorDefaultsJson);
  // The build checks the file's form; a fault in its entries is caught by the unit tests.
  if (check.tables) reflectors.tables = std::move(*check.tables);
  return reflectors;
}

ReflectorTables load_reflectors(const std::string& path) {
  // Starting from the built-in tables lets each early return below set only the problem and still
  // hand back tables.
  ReflectorTables reflectors = built_in_reflectors();
  if (path.empty()) return reflectors;
  reflectors.file = path;
  std::error_code ec;
  // Opening a folder as a stream can succeed and fail only on reading, so it is told apart first.
  // The error_code form does not throw; if the query fails, the open below reports the reason.
  if (std::filesystem::is_directory(path, ec)) {
    reflectors.problem = "cannot be read (it is a folder)";
    return reflectors;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    reflectors.problem = std::string("cannot be read (") + std::strerror(errno) + ")";
    return reflectors;
  }
  std::string body;
  // The one extra byte shows whether the file exceeds the limit without reading the rest: 1048576
  // bytes pass, while a larger file fills all 1048577.
  body.resize(kReflectorFileMaxBytes + 1);
  in.read(body.data(), static_cast<std::streamsize>(body.size()));
  // A file shorter than the buffer sets the end and fail flags, which is the normal case; only the
  // bad flag means a read error.
  if (in.bad()) {
    reflectors.problem = "cannot be read";
    return reflectors;
  }
  // Cuts the buffer to what was read; the zero bytes left after a short file would otherwise be
  // parsed as well.
  body.resize(static_cast<std::size_t>(in.gcount()));
  if (body.size() > kReflectorFileMaxBytes) {
    reflectors.problem = "larger than " + std::to_string(kReflectorFileMaxBytes) + " bytes";
    return reflectors;
  }
  auto check = check_reflector_json(body);
  if (!check.tables) {
    reflectors.problem = check.problem;
    return reflectors;
  }
  // Here `file` is set and `problem` is empty, which together mean that the file is in use.
  reflectors.tables = std::move(*check.tables);
  return reflectors;
}

std::string reflector_start_message(const ReflectorTables& reflectors) {
  if (reflectors.problem.empty()) return {};
  return "reflector data file " + json_quoted(reflectors.file) + " is not used: " + reflectors.problem +
         "; the built-in reflector tables are used instead.";
}

}  // namespace corvane
