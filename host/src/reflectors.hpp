#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

// The YSF and D-Star reflectors the console offers. The built-in tables are config/reflectors.json;
// an installation replaces them with a file of the same form. Their dashboard addresses are fetched
// through the host, so a file is checked strictly and used whole or not at all.
struct ReflectorTables {
  // {"standIn":bool,"ysfVerified":[...],"ysfFallback":[...],"dstar":[...]}, values normalised.
  nlohmann::ordered_json tables;
  // The file that was asked for; empty: none, the built-in tables.
  std::string file;
  // Why that file is not used; empty: it is (or none was asked for).
  std::string problem;

  bool operator==(const ReflectorTables&) const = default;
};

// The text of config/reflectors.json as it was when the program was built.
extern const std::string_view kReflectorDefaultsJson;

// Larger files are refused unread.
inline constexpr std::size_t kReflectorFileMaxBytes = 1024 * 1024;

struct ReflectorCheck {
  std::optional<nlohmann::ordered_json> tables;  // set when the text is sound
  std::string problem;                            // otherwise what is wrong, one line
};

// Checks the text of a reflector file and gives its tables in normal form.
ReflectorCheck check_reflector_json(std::string_view text);

ReflectorTables built_in_reflectors();

// The tables of `path`, or the built-in ones with `problem` set when the file cannot be used.
// An empty path gives the built-in tables.
ReflectorTables load_reflectors(const std::string& path);

// The one start-up line for a file that is not used; empty when there is nothing to say.
std::string reflector_start_message(const ReflectorTables& reflectors);

}  // namespace corvane
