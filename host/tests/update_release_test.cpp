#include "update/release.hpp"

#include <gtest/gtest.h>

#include <string>

namespace corvane::update {
namespace {

struct VersionCase {
  std::string candidate;
  std::string current;
  bool newer;
};

// GoogleTest finds this overload through the namespace of VersionCase, so it has to stay beside
// the type. Without it a failing case would be shown as raw bytes.
void PrintTo(const VersionCase& c, std::ostream* os) { *os << c.candidate << " against " << c.current; }

class VersionComparison : public testing::TestWithParam<VersionCase> {};

TEST_P(VersionComparison, ThreeNumbersComparedFromTheLeft) {
  const auto& c = GetParam();
  EXPECT_EQ(is_newer(c.candidate, c.current), c.newer) << c.candidate << " against " << c.current;
}

// Compared as texts, 1.4.10 would sort below 1.4.3 because '1' comes before '3'; as numbers 10
// beats 3. Leading zeros are allowed, so 01.04.04 counts as 1.4.4. The number 18446744073709551615
// is the largest that fits 64 unsigned bits and must still be read, while the twenty nines do not
// fit and must be refused instead of wrapping round to some smaller value.
INSTANTIATE_TEST_SUITE_P(
    Table, VersionComparison,
    testing::Values(VersionCase{"1.4.4", "1.4.3", true}, VersionCase{"1.5.0", "1.4.3", true},
                    VersionCase{"2.0.0", "1.4.3", true},
                    // Numbers, not texts.
                    VersionCase{"1.4.10", "1.4.3", true}, VersionCase{"1.10.0", "1.9.9", true},
                    VersionCase{"1.4.3", "1.4.10", false}, VersionCase{"1.4.3", "1.4.3", false},
                    VersionCase{"1.4.2", "1.4.3", false}, VersionCase{"0.9.9", "1.4.3", false},
                    VersionCase{"1.3.99", "1.4.3", false}, VersionCase{"01.04.04", "1.4.3", true},
                    VersionCase{"18446744073709551615.0.0", "1.4.3", true},
                    // Anything but exactly three groups of digits is never newer.
                    VersionCase{"1.5", "1.4.3", false}, VersionCase{"v1.5.0", "1.4.3", false},
                    VersionCase{"1.5.0-beta", "1.4.3", false}, VersionCase{"1.5.0.1", "1.4.3", false},
                    VersionCase{"1..5", "1.4.3", false}, VersionCase{"1.5.", "1.4.3", false},
                    VersionCase{".1.5", "1.4.3", false}, VersionCase{" 1.5.0", "1.4.3", false},
                    VersionCase{"1.+5.0", "1.4.3", false}, VersionCase{"1.-5.0", "1.4.3", false},
                    VersionCase{"", "1.4.3", false}, VersionCase{"99999999999999999999.0.0", "1.4.3", false},
                    // Nor is anything newer than a current version that is not of that form.
                    VersionCase{"1.4.4", "1.4", false}, VersionCase{"1.4.4", "", false}));

// Handed to read_manifest explicitly, so the manifest tests give the same result on every machine,
// whatever platform_key() returns there.
constexpr const char* kPlatform = "linux-x86_64";

TEST(ReleaseManifest, TheEntryOfThisPlatformIsRead) {
  // The other platform's entry stands first, so a reader that took the first entry instead of the
  // named one would fail on the address and the signature.
  const ManifestRead read = read_manifest(R"({
    "version": "1.4.4", "notes": "修复若干问题", "pub_date": "2025-03-01T08:00:00Z",
    "platforms": {
      "windows-x86_64": {"url": "https://example.invalid/corvane.msi", "signature": "d2luZG93cw=="},
      "linux-x86_64": {"url": "https://example.invalid/corvane-1.4.4-linux-x86_64.tar.gz", "signature": "c2ln"}
    }})",
                                          kPlatform);
  ASSERT_EQ(read.error, "");
  // Stops the test here when there is no release, because the lines below dereference the
  // optional.
  ASSERT_TRUE(read.release);
  EXPECT_EQ(read.release->version, "1.4.4");
  EXPECT_EQ(read.release->notes, "修复若干问题");
  EXPECT_EQ(read.release->date, "2025-03-01T08:00:00Z");
  EXPECT_EQ(read.release->url, "https://example.invalid/corvane-1.4.4-linux-x86_64.tar.gz");
  EXPECT_EQ(read.release->signature, "c2ln");
}

TEST(ReleaseManifest, NotesAndDateMayBeMissing) {
  const ManifestRead read =
      read_manifest(R"({"version":"1.4.4","platforms":{"linux-x86_64":{"url":"http://127.0.0.1:1/p","signature":"s"}}})", kPlatform);
  ASSERT_TRUE(read.release) << read.error;
  // A missing optional text is read as an empty string and not as an error.
  EXPECT_EQ(read.release->notes, "");
  EXPECT_EQ(read.release->date, "");
}

TEST(ReleaseManifest, AReleaseWithoutThisPlatformIsNoUpdateAndNoError) {
  const ManifestRead read = read_manifest(
      R"({"version":"1.4.4","platforms":{"windows-x86_64":{"url":"https://e.invalid/c.msi","signature":"s"}}})", kPlatform);
  EXPECT_EQ(read.error, "");
  EXPECT_FALSE(read.release);
}

struct BadManifest {
  std::string text;
  // Compared as a whole with the error, so a changed wording has to be changed in the table too.
  std::string said;
};

void PrintTo(const BadManifest& c, std::ostream* os) { *os << c.text; }

class ReleaseManifestRefusal : public testing::TestWithParam<BadManifest> {};

TEST_P(ReleaseManifestRefusal, SaysWhatIsWrong) {
  const ManifestRead read = read_manifest(GetParam().text, kPlatform);
  EXPECT_FALSE(read.release);
  EXPECT_EQ(read.error, GetParam().said);
}

// The cases follow the manifest from the outside in: the object, the version, the platforms, the
// entry, its address, its signature. A value of the wrong type counts as missing, as with the
// number 144 for a version, and so does an empty signature.
INSTANTIATE_TEST_SUITE_P(
    Table, ReleaseManifestRefusal,
    testing::Values(
        BadManifest{"", "the release manifest is not a JSON object"},
        BadManifest{"<html>maintenance</html>", "the release manifest is not a JSON object"},
        BadManifest{"[]", "the release manifest is not a JSON object"},
        BadManifest{R"({"platforms":{}})", "the release manifest has no version"},
        BadManifest{R"({"version":144,"platforms":{}})", "the release manifest has no version"},
        BadManifest{R"({"version":"1.4.4"})", "the release manifest has no platforms"},
        BadManifest{R"({"version":"1.4.4","platforms":[]})", "the release manifest has no platforms"},
        BadManifest{R"({"version":"1.4.4","platforms":{"linux-x86_64":"https://e.invalid/p"}})",
                    "the release manifest's entry for linux-x86_64 is not an object"},
        BadManifest{R"({"version":"1.4.4","platforms":{"linux-x86_64":{"signature":"s"}}})",
                    "the release manifest's package address is not an http(s) address"},
        BadManifest{R"({"version":"1.4.4","platforms":{"linux-x86_64":{"url":"file:///etc/passwd","signature":"s"}}})",
                    "the release manifest's package address is not an http(s) address"},
        BadManifest{R"({"version":"1.4.4","platforms":{"linux-x86_64":{"url":"https://e.invalid/p"}}})",
                    "the release manifest gives no signature for the package"},
        BadManifest{R"({"version":"1.4.4","platforms":{"linux-x86_64":{"url":"https://e.invalid/p","signature":""}}})",
                    "the release manifest gives no signature for the package"}));

TEST(ReleasePlatform, TheKeyNamesLinuxAndThisMachine) {
#if defined(__x86_64__)
  EXPECT_EQ(platform_key(), "linux-x86_64");
#elif defined(__aarch64__)
  EXPECT_EQ(platform_key(), "linux-aarch64");
#else
  // On any other machine just the prefix is fixed.
  EXPECT_TRUE(platform_key().starts_with("linux-"));
#endif
}

TEST(PackageFileName, IsTheLastPlainSegmentOfTheAddress) {
  EXPECT_EQ(package_file_name("https://dl.example.org/r/1.4.4/corvane-1.4.4-linux-x86_64.tar.gz"), "corvane-1.4.4-linux-x86_64.tar.gz");
  EXPECT_EQ(package_file_name("https://dl.example.org/corvane-1.4.4.tar.gz?token=abc#x"), "corvane-1.4.4.tar.gz");
  for (const char* url : {"https://dl.example.org/", "https://dl.example.org/a/..", "https://dl.example.org/corvane%201.tar.gz",
                          "https://dl.example.org/a b.tar.gz", "corvane.tar.gz", ""}) {
    EXPECT_EQ(package_file_name(url), "") << url;
  }
}

struct NameCase {
  std::string name;
  std::string comment;
  std::string version;  // offered by the manifest
  std::string file;     // of the offered address
  std::string refusal;  // "" when accepted
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class SignedNameCheck : public testing::TestWithParam<NameCase> {};

// The running version is 1.4.3 throughout.
TEST_P(SignedNameCheck, TheCommentMustNameTheOfferedNewerPackage) {
  const auto& c = GetParam();
  EXPECT_EQ(signed_name_refusal(c.comment, c.version, c.file, "1.4.3"), c.refusal);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SignedNameCheck,
    testing::Values(
        NameCase{"matching", "corvane 1.4.4 corvane-1.4.4-linux-x86_64.tar.gz", "1.4.4", "corvane-1.4.4-linux-x86_64.tar.gz", ""},
        NameCase{"tabs_between_words", "corvane\t1.4.4\tc.tar.gz", "1.4.4", "c.tar.gz", ""},
        NameCase{"another_version", "corvane 1.4.5 c.tar.gz", "1.4.4", "c.tar.gz",
                 "the package is signed as version 1.4.5, not the offered 1.4.4"},
        NameCase{"another_file", "corvane 1.4.4 other.tar.gz", "1.4.4", "c.tar.gz",
                 "the package is signed as other.tar.gz, not the offered c.tar.gz"},
        NameCase{"address_without_a_name", "corvane 1.4.4 c.tar.gz", "1.4.4", "",
                 "the package is signed as c.tar.gz, not the offered address"},
        // Signed and offered alike, and still not newer: refused at install as at the check.
        NameCase{"same_version", "corvane 1.4.3 c.tar.gz", "1.4.3", "c.tar.gz",
                 "the package's version 1.4.3 is not newer than the running 1.4.3"},
        NameCase{"older_version", "corvane 1.4.2 c.tar.gz", "1.4.2", "c.tar.gz",
                 "the package's version 1.4.2 is not newer than the running 1.4.3"},
        NameCase{"numbers_written_otherwise", "corvane 01.4.4 c.tar.gz", "1.4.4", "c.tar.gz",
                 "the package is signed as version 01.4.4, not the offered 1.4.4"},
        NameCase{"other_product", "corvanex 1.4.4 c.tar.gz", "1.4.4", "c.tar.gz",
                 "the signature's trusted comment does not name the package (\"corvane <version> <file name>\" is needed, it says "
                 "\"corvanex 1.4.4 c.tar.gz\")"},
        NameCase{"extra_words", "corvane 1.4.4 c.tar.gz beta", "1.4.4", "c.tar.gz",
                 "the signature's trusted comment does not name the package (\"corvane <version> <file name>\" is needed, it says "
                 "\"corvane 1.4.4 c.tar.gz beta\")"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace corvane::update
