/*
 * Percent-decodes query text and looks up a single query value by scanning the pairs left to
 * right. The lookup decodes just the value it returns, so names are compared in their raw form.
 */
#include "server/url_text.hpp"

#include "server/text.hpp"

namespace corvane {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      bytes.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      // "%4A" gives 4 * 16 + 10 = 74, the byte "J".
      bytes.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      bytes.push_back(c);
    }
  }
  // Validity is checked after all escapes are decoded, since one character can span several:
  // "%C3%A9" is a single letter.
  if (valid_utf8(bytes)) return bytes;
  return utf8_lossy(bytes);
}

std::optional<std::string> query_value(std::string_view target, std::string_view name) {
  const std::size_t q = target.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  std::string_view query = target.substr(q + 1);
  while (true) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const std::size_t eq = pair.find('=');
    const std::string_view pair_name = pair.substr(0, eq);
    if (pair_name == name) {
      // A pair without "=" counts as present with an empty value.
      return percent_decode(eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1));
    }
    if (amp == std::string_view::npos) return std::nullopt;
    query = query.substr(amp + 1);
  }
}

}  // namespace corvane
