/*
 * Checks the reading of minisign public keys and the verification of signatures, with fresh key
 * pairs and signatures made through MinisignKey. A signature case signs a small package, alters
 * one part of the signature or the package, and expects a refusal with an exact message. Small
 * helpers split a signature text into its lines and join them again, so that a case can replace
 * just one. The signing tool is asked for its own verdict as well, so the program and the tool are
 * held to the same answer wherever both look at the altered part.
 */
#include "update/minisign.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "endpoints/base64.hpp"
#include "update_test_support.hpp"

namespace corvane::update {
namespace {

namespace fs = std::filesystem;
using namespace testing_support;

// The lines of a .minisig text: untrusted comment, signature, trusted comment, global signature.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // A final newline adds no empty line: "a\nb\n" gives "a" and "b", since start then equals the
  // size and the loop ends.
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    // Without a final newline, end is npos and substr has already taken the rest. Going on would
    // wrap end + 1 round to 0 and start over from the first line.
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

// Undoes lines_of for a text that ends in a newline; each line gets its newline back, the last one
// included.
std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

class MinisignTest : public testing::Test {
 protected:
  void SetUp() override {
    package_ = tmp_.path() / "corvane-1.4.4.tar.gz";
    write_package(package_, user_package_entries("1.4.4"));
  }

  // Throws because the ASSERT macros return without a value and so cannot be used in a function
  // that returns one.
  PublicKey key_of(const MinisignKey& k) {
    const KeyParse parsed = parse_public_key(k.public_file());
    if (!parsed.key) throw std::runtime_error("key not read: " + parsed.error);
    return *parsed.key;
  }

  TempDir tmp_{"corvane-minisign"};
  // Both keys write below tmp_, so it has to be declared before them.
  MinisignKey key_{tmp_.path(), "release"};
  MinisignKey other_{tmp_.path(), "other"};
  fs::path package_;
};

TEST_F(MinisignTest, SignaturesOfTheReleaseKeyHoldInEveryForm) {
  const PublicKey key = key_of(key_);
  // Two algorithms, each given as plain text and as Base64 of the whole text, make four
  // combinations, and verify_bytes has to agree with verify_file in each.
  for (const bool legacy : {false, true}) {
    const std::string sig = key_.sign(package_, "timestamp:1700000000\tfile:corvane-1.4.4.tar.gz", legacy);
    // The algorithm the tool wrote: "ED" hashes the file with BLAKE2b first, "Ed" signs its bytes.
    EXPECT_EQ(decode_base64_strict(lines_of(sig).at(1))->substr(0, 2), legacy ? "Ed" : "ED");
    // The tool must take its own signature first; otherwise a failure below could come from a bad
    // sample.
    ASSERT_TRUE(key_.tool_accepts(package_, sig));
    for (const std::string& given : {sig, encode_base64(sig)}) {
      const Verification v = verify_file(key, given, package_);
      EXPECT_TRUE(v.ok) << v.error << (legacy ? " (legacy)" : " (pre-hashed)");
      EXPECT_EQ(v.trusted_comment, "timestamp:1700000000\tfile:corvane-1.4.4.tar.gz");
      EXPECT_TRUE(verify_bytes(key, given, read_file(package_)).ok);
    }
  }
}

// Every way a signature can fail to vouch for the package, and what is said about it.
struct Refusal {
  std::string name;
  // Takes the base fixture because the derived one is declared further down; the rows that need
  // more cast back to it.
  std::function<std::string(MinisignTest&, const std::string& good)> signature;  // from a good one
  // Empty when the package stays as it was signed.
  std::function<void(const fs::path& package)> change_package;                    // after signing
  std::string said;
  // The tool reads only the lines it needs, so it takes what follows them; the program does not.
  bool tool_refuses_too = true;
};

void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }

// The table's functions are not members of the fixture and cannot reach its protected fields, so
// these two accessors are public.
class MinisignRefusal : public MinisignTest, public testing::WithParamInterface<Refusal> {
 public:
  MinisignKey& other() { return other_; }
  const fs::path& package() const { return package_; }
};

// Flipping one bit changes the content but not the size, so only the signature check can notice.
// The file must not be empty, as back() needs a last byte.
void flip_last_byte(const fs::path& file) {
  std::string bytes = read_file(file);
  bytes.back() = static_cast<char>(bytes.back() ^ 1);
  write_file(file, bytes);
}

std::string with_line(const std::string& sig, std::size_t index, const std::string& line) {
  auto lines = lines_of(sig);
  // at() throws on a missing line, so a signature of unexpected shape stops the test instead of
  // being altered in the wrong place.
  lines.at(index) = line;
  return joined(lines);
}

TEST_P(MinisignRefusal, IsRefusedAndSaysWhy) {
  const Refusal& c = GetParam();
  for (const bool legacy : {false, true}) {
    // Written anew in each round, because the first round may have changed the package and the
    // second has to sign a good one.
    write_package(package_, user_package_entries("1.4.4"));
    const std::string good = key_.sign(package_, "timestamp:1700000000\tfile:corvane-1.4.4.tar.gz", legacy);
    const std::string sig = c.signature(*this, good);
    // This comes after signing, so the signature was right for the bytes as they were. The check
    // is needed because calling an empty std::function throws.
    if (c.change_package) c.change_package(package_);
    const Verification v = verify_file(key_of(key_), sig, package_);
    EXPECT_FALSE(v.ok) << c.name;
    EXPECT_EQ(v.error, c.said) << c.name << (legacy ? " (legacy)" : " (pre-hashed)");
    // The comment is handed out only with a signature that holds, so a caller cannot show text
    // that nobody vouched for.
    EXPECT_EQ(v.trusted_comment, "");
    // The tool that made the signature rejects it as well.
    if (c.tool_refuses_too) EXPECT_FALSE(key_.tool_accepts(package_, sig)) << c.name;
  }
}

// For the rows in which the package changes and the signature does not.
const auto same = [](MinisignTest&, const std::string& good) { return good; };

INSTANTIATE_TEST_SUITE_P(
    Table, MinisignRefusal,
    testing::Values(
        Refusal{"tampered package", same, flip_last_byte, "the package's signature does not match"},
        Refusal{"package cut short", same,
                [](const fs::path& p) { fs::resize_file(p, fs::file_size(p) - 1); },
                "the package's signature does not match"},
        Refusal{"tampered trusted comment",
                [](MinisignTest&, const std::string& good) {
                  // The label and form stay right and the package signature still holds, so only
                  // the global signature, which also covers this comment, can give the change
                  // away.
                  return with_line(good, 2, "trusted comment: timestamp:1700000000\tfile:corvane-9.9.9.tar.gz");
                },
                nullptr, "the trusted comment's signature does not match"},
        Refusal{"signed with another key",
                [](MinisignTest& t, const std::string&) {
                  // The cast holds because the test passes its own fixture, which derives from
                  // MinisignRefusal.
                  auto& self = static_cast<MinisignRefusal&>(t);
                  return self.other().sign(self.package());
                },
                nullptr, "the package was signed with another key"},
        Refusal{"another key's signature under the release key's id",
                [](MinisignTest& t, const std::string& good) {
                  auto& self = static_cast<MinisignRefusal&>(t);
                  const auto forged = lines_of(self.other().sign(self.package()));
                  auto theirs = *decode_base64_strict(forged.at(1));
                  const auto ours = *decode_base64_strict(lines_of(good).at(1));
                  // The first ten bytes are the two-byte algorithm and the eight-byte key id. With
                  // the release key's own put there, the signature no longer looks like another
                  // key's, and the refusal has to come from the signature check itself.
                  theirs.replace(0, 10, ours.substr(0, 10));
                  return joined({forged[0], encode_base64(theirs), forged[2], forged[3]});
                },
                nullptr, "the package's signature does not match"},
        Refusal{"global signature of another comment",
                [](MinisignTest&, const std::string& good) {
                  auto lines = lines_of(good);
                  std::string global = *decode_base64_strict(lines.at(3));
                  // One bit changes and the length stays, so the line is still well formed and
                  // fails only when it is verified.
                  global[0] = static_cast<char>(global[0] ^ 0x40);
                  return with_line(good, 3, encode_base64(global));
                },
                nullptr, "the trusted comment's signature does not match"},
        Refusal{"empty", [](MinisignTest&, const std::string&) { return std::string(); }, nullptr,
                "the signature is not a minisign signature"},
        Refusal{"garbage", [](MinisignTest&, const std::string&) { return std::string("\x01\x02garbage\xff"); },
                nullptr, "the signature is not a minisign signature"},
        Refusal{"Base64 of garbage", [](MinisignTest&, const std::string&) { return encode_base64("not a signature"); },
                nullptr, "the signature is not a minisign signature"},
        Refusal{"no global signature",
                [](MinisignTest&, const std::string& good) {
                  auto lines = lines_of(good);
                  // Leaves the untrusted comment, the signature line and the trusted comment.
                  lines.resize(3);
                  return joined(lines);
                },
                nullptr,
                "the signature is incomplete: it needs a signature line, a trusted comment and a global signature"},
        Refusal{"signature line not Base64",
                [](MinisignTest&, const std::string& good) { return with_line(good, 1, "RUQ!!!not base64!!!"); },
                nullptr, "the signature line is malformed"},
        Refusal{"signature line too short",
                [](MinisignTest&, const std::string& good) {
                  // 40 Base64 characters are 30 bytes, while a signature line holds 74: two for
                  // the algorithm, eight for the key id and 64 for the signature. The text is
                  // still valid Base64, so the length is what gives it away.
                  return with_line(good, 1, lines_of(good).at(1).substr(0, 40));
                },
                nullptr, "the signature line is malformed"},
        Refusal{"unknown algorithm",
                [](MinisignTest&, const std::string& good) {
                  std::string line = *decode_base64_strict(lines_of(good).at(1));
                  // Changes the first letter only, so "ED" becomes "XD" and "Ed" becomes "Xd",
                  // while the length stays right.
                  line[0] = 'X';
                  return with_line(good, 1, encode_base64(line));
                },
                nullptr, "the signature uses an unknown algorithm"},
        Refusal{"trusted comment line missing its label",
                [](MinisignTest&, const std::string& good) { return with_line(good, 2, "timestamp:1700000000"); },
                nullptr, "the signature has no trusted comment"},
        Refusal{"global signature malformed",
                [](MinisignTest&, const std::string& good) { return with_line(good, 3, "AAAA"); }, nullptr,
                "the global signature is malformed"},
        Refusal{"lines after the global signature",
                [](MinisignTest&, const std::string& good) { return good + "untrusted comment: more\n"; }, nullptr,
                "the signature has unexpected lines after the global signature", false}),
    [](const testing::TestParamInfo<Refusal>& info) {
      // GoogleTest takes only letters, digits and underscores in these names, so "tampered
      // package" becomes "tampered_package". Two rows must not end up alike after that. The cast
      // is there because isalnum is undefined for negative values.
      std::string name;
      for (const char c : info.param.name) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

TEST_F(MinisignTest, AMissingPackageIsRefused) {
  // The signature itself is good, so the refusal can only be about the file that is not there.
  const std::string sig = key_.sign(package_);
  const Verification v = verify_file(key_of(key_), sig, tmp_.path() / "gone.tar.gz");
  EXPECT_FALSE(v.ok);
  EXPECT_EQ(v.error, "the package could not be read");
}

TEST_F(MinisignTest, ThePublicKeyIsReadFromTheFileItsKeyLineOrTheFilesBase64) {
  const PublicKey expected = key_of(key_);
  // The four forms are the whole file, its key line, that line with white space around it, and
  // Base64 of the whole file.
  for (const std::string& given : {key_.public_file(), key_.public_line(), " " + key_.public_line() + "\n",
                                   encode_base64(key_.public_file())}) {
    const KeyParse parsed = parse_public_key(given);
    ASSERT_TRUE(parsed.key) << given << ": " << parsed.error;
    EXPECT_EQ(parsed.key->key_id, expected.key_id);
    EXPECT_EQ(parsed.key->key, expected.key);
  }
  // Two different keys must read as different, which rules out a parser that gives the same answer
  // to everything.
  EXPECT_NE(key_of(other_).key, expected.key);
}

struct BadKey {
  std::string given;
  std::string said;
};

// The quotes make an empty key or one of mere white space visible in the output.
void PrintTo(const BadKey& c, std::ostream* os) { *os << '"' << c.given << '"'; }

class MinisignBadKey : public testing::TestWithParam<BadKey> {};

TEST_P(MinisignBadKey, IsNotTaken) {
  const KeyParse parsed = parse_public_key(GetParam().given);
  EXPECT_FALSE(parsed.key);
  EXPECT_EQ(parsed.error, GetParam().said);
}

// White space alone counts as no key, not as a malformed one. The "Xd" row has 2 + 40 = 42 bytes,
// the length of a real key with its algorithm, key id and 32 key bytes, so it gets past the length
// check and is refused for its algorithm. A comment line with nothing after it has a message of
// its own.
INSTANTIATE_TEST_SUITE_P(
    Table, MinisignBadKey,
    testing::Values(BadKey{"", "no public key is set"}, BadKey{"  \n", "no public key is set"},
                    BadKey{"not base64 at all", "the public key is malformed"},
                    BadKey{"RWQituJCGuGvsszTEC/HwK8P", "the public key is malformed"},
                    // A signature line is no key.
                    BadKey{"RUQituJCGuGvsuGGYpEvSKiteei3mu/Mt0k8MKx6zsIX+eD8WkoJe2L7N7UbJxmObz66O4Q63xTGMsobiTXjn+PAEhx88tFIFQ0=",
                           "the public key is malformed"},
                    // The right length under another algorithm's name.
                    BadKey{encode_base64("Xd" + std::string(40, 'k')), "the public key is not an Ed25519 minisign key"},
                    BadKey{"untrusted comment: no key line\n", "the public key file has no key line"}));

}  // namespace
}  // namespace corvane::update
