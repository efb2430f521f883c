/*
 * Checks the strict base64 decoder against a table of texts and expected results. Each row runs as
 * its own test and compares the decoder's optional result with the row's: the bytes for a
 * canonical text, no value for a refused one. Empty text is valid and decodes to an empty string,
 * which is not the same as a refusal.
 */
#include "endpoints/base64.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace corvane {
namespace {

struct Base64Case {
  std::string text;
  std::optional<std::string> bytes;
};

class StrictBase64Test : public testing::TestWithParam<Base64Case> {};

TEST_P(StrictBase64Test, AcceptsOnlyTheCanonicalForm) {
  EXPECT_EQ(decode_base64_strict(GetParam().text), GetParam().bytes) << GetParam().text;
}

// In "Zg==" the g is 32, binary 100000, and its last four bits are unused and zero; h is 33,
// leaving 0001, so "Zh==" is refused although it would also give "f". Rows containing a zero byte
// pass an explicit length, because a string built from a plain literal stops there.
INSTANTIATE_TEST_SUITE_P(
    Table, StrictBase64Test,
    testing::Values(Base64Case{"", ""},
                    Base64Case{"Zg==", "f"},
                    Base64Case{"Zm8=", "fo"},
                    Base64Case{"Zm9v", "foo"},
                    Base64Case{"Zm9vYmFy", "foobar"},
                    Base64Case{"+/+/", "\xFB\xFF\xBF"},
                    Base64Case{"AAEC/w==", std::string("\x00\x01\x02\xFF", 4)},
                    Base64Case{"Zg", std::nullopt},             // padding is required
                    Base64Case{"Zg=", std::nullopt},            // length not a multiple of 4
                    Base64Case{"Zm9vY", std::nullopt},
                    Base64Case{"Zh==", std::nullopt},           // unused bits not zero
                    Base64Case{"Zm9=", std::nullopt},
                    Base64Case{"Zm8=\n", std::nullopt},         // line break
                    Base64Case{"Zm9v\nYmFy", std::nullopt},
                    Base64Case{"Zm9v YmFy", std::nullopt},      // white space
                    Base64Case{"Zm9v\r\n", std::nullopt},
                    Base64Case{"Zm-_", std::nullopt},           // URL-safe alphabet
                    Base64Case{"Z===", std::nullopt},
                    Base64Case{"====", std::nullopt},
                    Base64Case{"Zg==Zg==", std::nullopt},       // padding in the middle
                    Base64Case{"Z=g=", std::nullopt},
                    Base64Case{"Zm8=====", std::nullopt},
                    Base64Case{std::string("Zm\0v", 4), std::nullopt},
                    Base64Case{"\xC3\xA9\xC3\xA9", std::nullopt}));

}  // namespace
}  // namespace corvane
