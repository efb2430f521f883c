#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::service {

using Clock = std::chrono::steady_clock;

std::string trim(std::string_view text);
std::string upper_ascii(std::string_view text);
std::string lower_ascii(std::string_view text);
// White space runs become one blank; the ends are trimmed.
std::string collapse_space(std::string_view text);
bool has_control_characters(std::string_view text);
// The text with control characters (C0, DEL, C1), bidirectional controls and invalid UTF-8
// written as \xNN or \u{NNNN}, so that text from outside cannot move the cursor or reorder a
// terminal line. Backslashes are doubled.
std::string printable(std::string_view text);

// UTC ISO 8601 with milliseconds and "Z", as the console writes its times.
std::string utc_now_iso();
std::string utc_iso(std::chrono::system_clock::time_point at);
std::string utc_day(std::chrono::system_clock::time_point at);

// Cryptographic randomness and hashing (OpenSSL).
std::string random_uuid();
std::string random_key();  // 48 URL-safe characters, 288 bits
std::string sha256_hex(std::string_view text);

// Deepest nesting of arrays and objects in a JSON text, without parsing it; strings are skipped.
std::size_t json_depth(std::string_view text);

}  // namespace corvane::service
