/*
 * Checks, as tables of input and expected result, how percent_decode turns escaped text into UTF-8
 * and how query_value picks one parameter out of a request target. Each row runs as its own test,
 * so one failing row does not hide the others. The second table also exercises decoding, since
 * query_value hands back values already decoded.
 */
#include "server/url_text.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace corvane {
namespace {

struct DecodeCase {
  std::string input;
  std::string expected;
};

class PercentDecodeTest : public testing::TestWithParam<DecodeCase> {};

TEST_P(PercentDecodeTest, DecodesByteByByte) { EXPECT_EQ(percent_decode(GetParam().input), GetParam().expected); }

// In "%%41" the first percent has no two hex digits after it and stays, then %41 gives A. The
// cut-off "%E4%B8" yields a single U+FFFD for its two bytes. The NUL row builds its string by
// length, because the literal "\0" would convert to an empty string.
INSTANTIATE_TEST_SUITE_P(
    Table, PercentDecodeTest,
    testing::Values(DecodeCase{"", ""},
                    DecodeCase{"plain/text.js", "plain/text.js"},
                    DecodeCase{"a+b", "a b"},
                    DecodeCase{"a%20b", "a b"},
                    DecodeCase{"%2B", "+"},
                    DecodeCase{"%2e%2e/%2E%2E", "../.."},
                    DecodeCase{"%5c", "\\"},
                    DecodeCase{"http%3A%2F%2F192.168.1.10%2Fmmdvmhost%2Flh.php", "http://192.168.1.10/mmdvmhost/lh.php"},
                    DecodeCase{"%E4%B8%AD%E6%96%87", "\xE4\xB8\xAD\xE6\x96\x87"},
                    DecodeCase{"%F0%9F%93%BB", "\xF0\x9F\x93\xBB"},
                    // Invalid UTF-8 after decoding becomes U+FFFD.
                    DecodeCase{"%FF", "\xEF\xBF\xBD"},
                    DecodeCase{"%E4%B8", "\xEF\xBF\xBD"},
                    DecodeCase{"a%C3(b", "a\xEF\xBF\xBD(b"},
                    // Malformed escapes pass through unchanged.
                    DecodeCase{"100%", "100%"},
                    DecodeCase{"%4", "%4"},
                    DecodeCase{"%zz", "%zz"},
                    DecodeCase{"%%41", "%A"},
                    DecodeCase{"%00", std::string(1, '\0')}));

struct QueryCase {
  std::string target;
  std::string name;
  // nullopt means the name is absent; an empty string means it is there without a value, as in
  // "/p?url" and "/p?url=".
  std::optional<std::string> expected;
};

class QueryValueTest : public testing::TestWithParam<QueryCase> {};

TEST_P(QueryValueTest, FindsTheFirstPairByRawName) {
  EXPECT_EQ(query_value(GetParam().target, GetParam().name), GetParam().expected)
      << GetParam().target << " / " << GetParam().name;
}

// Only the first question mark starts the query, so "/p?x=1?url=2" holds just x with the value
// "1?url=2". Likewise only the first equals sign splits a pair. Names are compared undecoded and
// case-sensitively, while values are decoded.
INSTANTIATE_TEST_SUITE_P(
    Table, QueryValueTest,
    testing::Values(QueryCase{"/mmdvm-proxy", "url", std::nullopt},
                    QueryCase{"/mmdvm-proxy?", "url", std::nullopt},
                    QueryCase{"/mmdvm-proxy?url=http%3A%2F%2Fx%2F", "url", "http://x/"},
                    QueryCase{"/p?a=1&url=2&url=3", "url", "2"},
                    QueryCase{"/p?URL=1", "url", std::nullopt},
                    QueryCase{"/p?url", "url", ""},
                    QueryCase{"/p?url=", "url", ""},
                    QueryCase{"/p?url=a=b", "url", "a=b"},
                    QueryCase{"/p?url=x?y", "url", "x?y"},
                    QueryCase{"/p?x=1?url=2", "url", std::nullopt},
                    QueryCase{"/p?a%20b=1", "a b", std::nullopt},
                    QueryCase{"/p?a%20b=1", "a%20b", "1"},
                    QueryCase{"/p?&&id=12a3&", "id", "12a3"},
                    QueryCase{"/p?id=a+b%2Bc", "id", "a b+c"},
                    QueryCase{"/p?module=B&url=http%3A%2F%2Fr", "module", "B"},
                    QueryCase{"/p?=v", "", "v"}));

}  // namespace
}  // namespace corvane
