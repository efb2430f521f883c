/*
 * Small stateless helpers that clean text, format times, make random identifiers, hash text and
 * measure JSON nesting. Each takes a view or a time point and returns a new value, so the caller's
 * text is never changed. The time functions all go through utc_iso, and the two random generators
 * share random_bytes, which throws rather than hand back unfilled bytes. The text functions work
 * byte by byte, and only printable decodes whole UTF-8 sequences.
 */
#include "util.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <ctime>
#include <stdexcept>

namespace corvane::service {

std::string trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n\f\v");
  return std::string(text.substr(first, last - first + 1));
}

// Only a to z change. Bytes of multi-byte UTF-8 characters lie outside that range and pass
// through, whatever the process locale.
std::string upper_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string collapse_space(std::string_view text) {
  std::string out;
  bool space = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    bool blank = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    // U+00A0 (no-break space, from &nbsp;) counts as a blank.
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xA0) {
      blank = true;
      ++i;
    }
    if (blank) {
      // A blank is only remembered here and written when the next visible character arrives.
      // Leading blanks are dropped because out is still empty, trailing ones because nothing
      // follows: "  a \t b " becomes "a b".
      space = !out.empty();
      continue;
    }
    if (space) out += ' ';
    space = false;
    out += static_cast<char>(c);
  }
  return out;
}

bool has_control_characters(std::string_view text) {
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return true;
  }
  return false;
}

std::string printable(std::string_view text) {
  std::string out;
  char code[16];
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (c < 0x20 || c == 0x7F) {
        std::snprintf(code, sizeof code, "\\x%02X", c);
        out += code;
      } else if (c == '\\') {
        out += "\\\\";
      } else {
        out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    // One UTF-8 sequence, checked whole.
    const std::size_t n = c >= 0xF0 && c < 0xF5 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
    // Stray continuation bytes and C0/C1 give n == 0. Bytes from F5 up come out with n == 3, so
    // the last test is what rejects them.
    bool valid = n != 0 && i + n <= text.size() && !(c >= 0xF5);
    unsigned cp = n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
    for (std::size_t k = 1; valid && k < n; ++k) {
      const auto t = static_cast<unsigned char>(text[i + k]);
      valid = (t & 0xC0) == 0x80;
      cp = (cp << 6) | (t & 0x3F);
    }
    // Rejects overlong forms, surrogates and values past U+10FFFF. E0 80 80 decodes to 0, below
    // 0x800, and F4 90 80 80 decodes to 0x110000, so both are escaped.
    if (valid) valid = !(n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) && !(n == 4 && (cp < 0x10000 || cp > 0x10FFFF));
    if (!valid) {
      std::snprintf(code, sizeof code, "\\x%02X", c);
      out += code;
      // Only the lead byte is consumed, so decoding resumes at the next byte and a valid character
      // after a broken one survives.
      ++i;
      continue;
    }
    const bool hidden = (cp >= 0x80 && cp <= 0x9F) || cp == 0x061C || cp == 0x200E || cp == 0x200F ||
                        (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069) || cp == 0x2028 ||
                        cp == 0x2029 || cp == 0xFEFF;
    if (hidden) {
      std::snprintf(code, sizeof code, "\\u{%04X}", cp);
      out += code;
    } else {
      out.append(text.substr(i, n));
    }
    i += n;
  }
  return out;
}

std::string utc_iso(std::chrono::system_clock::time_point at) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char buffer[80];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
  return buffer;
}

std::string utc_now_iso() { return utc_iso(std::chrono::system_clock::now()); }

// The first ten characters of the ISO form are the date, as in 2024-03-24.
std::string utc_day(std::chrono::system_clock::time_point at) { return utc_iso(at).substr(0, 10); }

namespace {
void random_bytes(unsigned char* out, int count) {
  if (RAND_bytes(out, count) != 1) throw std::runtime_error("no randomness available");
}
}  // namespace

std::string random_uuid() {
  std::array<unsigned char, 16> b{};
  random_bytes(b.data(), static_cast<int>(b.size()));
  // Sets the version 4 and variant bits of a random UUID: the third group starts with 4, the
  // fourth with 8, 9, a or b.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += hex[b[i] >> 4];
    out += hex[b[i] & 0x0F];
  }
  return out;
}

std::string random_key() {
  static constexpr char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  // 36 bytes are twelve groups of three, each giving four characters, so 48 come out with no
  // padding. The alphabet has 64 entries, so six bits index it without bias. Bytes 0, 0, 1 give
  // "AAAB".
  std::array<unsigned char, 36> b{};
  random_bytes(b.data(), static_cast<int>(b.size()));
  std::string out;
  for (std::size_t i = 0; i < b.size(); i += 3) {
    const unsigned v = (unsigned{b[i]} << 16) | (unsigned{b[i + 1]} << 8) | b[i + 2];
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  return out;
}

std::string sha256_hex(std::string_view text) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 failed");
  }
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < length; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 0x0F];
  }
  return out;
}

// Brackets are counted without matching their kinds, and a surplus closing one leaves depth at 0
// instead of wrapping. [{"a":"["}] gives 2, as the bracket in the string is skipped.
std::size_t json_depth(std::string_view text) {
  std::size_t depth = 0;
  std::size_t deepest = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      // Steps over the escaped character, so \" does not end the string.
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    else if (c == '[' || c == '{') deepest = std::max(deepest, ++depth);
    else if ((c == ']' || c == '}') && depth > 0) --depth;
  }
  return deepest;
}

}  // namespace corvane::service
