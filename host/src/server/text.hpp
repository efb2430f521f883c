#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// Bytes read as UTF-8; every maximal invalid subsequence becomes U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Decodes one code point of valid UTF-8 at s[i] and moves i past it.
char32_t next_code_point(std::string_view s, std::size_t& i);
bool is_unicode_space(char32_t c);

// Unicode White_Space, on text that is already valid UTF-8.
std::string_view trim_unicode_space(std::string_view text);
std::vector<std::string_view> split_unicode_space(std::string_view text);
// The first `max_pieces` pieces of raw bytes split at Unicode white space, as views into `bytes`;
// an invalid sequence counts as a non-space character, as it would after utf8_lossy.
std::vector<std::string_view> first_pieces(std::string_view bytes, std::size_t max_pieces);

bool ascii_iequals(std::string_view a, std::string_view b);

// Lines split at LF, each without one trailing CR.
std::vector<std::string_view> split_lines(std::string_view text);

bool valid_utf8(std::string_view bytes);

// Calls fn(index, line) for every line of `bytes` (split at LF, one trailing CR removed), each read
// as UTF-8 with invalid sequences replaced, until fn returns false. Nothing is copied for a line
// that is valid already, so a head of many lines costs no memory per line.
template <class Fn>
void for_each_line(std::string_view bytes, Fn&& fn) {
  std::size_t start = 0;
  for (std::size_t index = 0;; ++index) {
    const std::size_t lf = bytes.find('\n', start);
    std::string_view line = bytes.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    bool go_on = true;
    if (valid_utf8(line)) {
      go_on = fn(index, line);
    } else {
      const std::string text = utf8_lossy(line);
      go_on = fn(index, std::string_view(text));
    }
    if (!go_on || lf == std::string_view::npos) return;
    start = lf + 1;
  }
}

}  // namespace corvane
