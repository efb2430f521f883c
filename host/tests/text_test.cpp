/*
 * Checks the text helpers the server uses on raw bytes: replacing invalid UTF-8, trimming and
 * splitting at Unicode white space, and splitting into lines.
 */
#include "server/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane {
namespace {

struct LossyCase {
  std::string input;
  std::string expected;
};

class Utf8LossyTest : public testing::TestWithParam<LossyCase> {};

TEST_P(Utf8LossyTest, ReplacesEachMaximalInvalidSubsequence) {
  EXPECT_EQ(utf8_lossy(GetParam().input), GetParam().expected);
}

const std::string R = "\xEF\xBF\xBD";

// "\xE4\xB8" is a valid start cut short, so both bytes share one replacement. In "\xED\xA0\x80"
// the A0 may not follow ED, so no valid start is longer than one byte and each of the three is
// replaced by itself.
INSTANTIATE_TEST_SUITE_P(
    Table, Utf8LossyTest,
    testing::Values(LossyCase{"abc", "abc"},
                    LossyCase{"\xE4\xB8\xAD", "\xE4\xB8\xAD"},
                    LossyCase{"\xF0\x9F\x93\xBB", "\xF0\x9F\x93\xBB"},
                    LossyCase{"\xFF", R},
                    LossyCase{"\xC0\xAF", R + R},                // overlong lead is never valid
                    LossyCase{"\xE4\xB8", R},                    // truncated sequence: one replacement
                    LossyCase{"\xE4\xB8x", R + "x"},
                    LossyCase{"\xED\xA0\x80", R + R + R},        // surrogate
                    LossyCase{"\xF4\x90\x80\x80", R + R + R + R}, // above U+10FFFF
                    LossyCase{"a\x80" "b", "a" + R + "b"},
                    LossyCase{std::string("\0x", 2), std::string("\0x", 2)}));

TEST(UnicodeSpaceTest, TrimsAndSplitsOnUnicodeWhiteSpace) {
  EXPECT_EQ(trim_unicode_space(" \t a b \r\n"), "a b");
  EXPECT_EQ(trim_unicode_space("\xE3\x80\x80x\xC2\xA0"), "x");  // ideographic and no-break space
  EXPECT_EQ(trim_unicode_space("   "), "");
  EXPECT_EQ(trim_unicode_space("\xE4\xB8\xAD"), "\xE4\xB8\xAD");
  // The pieces are views into the literal, which outlives them. Runs of blanks, the em space (E2
  // 80 83) included, give no empty pieces.
  const std::vector<std::string_view> pieces = split_unicode_space("  GET\t\t/x \xE2\x80\x83HTTP/1.1 ");
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(pieces[0], "GET");
  EXPECT_EQ(pieces[1], "/x");
  EXPECT_EQ(pieces[2], "HTTP/1.1");
}

TEST(LinesTest, SplitAtLineFeedsDroppingOneCarriageReturn) {
  // "c\r\r\n" loses one carriage return and keeps the other. The final line feed opens a fourth,
  // empty line.
  const auto lines = split_lines("a\r\nb\nc\r\r\n");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "a");
  EXPECT_EQ(lines[1], "b");
  EXPECT_EQ(lines[2], "c\r");
  EXPECT_EQ(lines[3], "");
}

}  // namespace
}  // namespace corvane
