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

bool ascii_iequals(std::string_view a, std::string_view b);

// Lines split at LF, each without one trailing CR.
std::vector<std::string_view> split_lines(std::string_view text);

}  // namespace corvane
