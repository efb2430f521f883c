/*
 * Checks that a package was signed with the holder's Ed25519 key, using libsodium for the
 * cryptography. Key and signature texts are first brought to their plain form, split into lines
 * and decoded into fixed-size fields. The three verify functions differ in where the bytes come
 * from: memory, a named file or an open descriptor. They all compare the key ids, prepare the
 * message the signature's form calls for, and end in the same two signature checks. The trusted
 * comment is handed out after both have passed, so a caller can rely on it exactly when the result
 * is ok.
 */
#include "update/minisign.hpp"

#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <cstring>
#include <fstream>
#include <vector>

#include "endpoints/base64.hpp"

namespace corvane::update {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
// The space at the end belongs to the prefix: the comment is signed without it, so leaving it in
// the comment would make the global signature fail.
constexpr std::string_view kTrusted = "trusted comment: ";
// The legacy form signs the bytes themselves, so they are read whole; packages are far smaller.
constexpr std::uintmax_t kLegacyFileCap = 512ull * 1024 * 1024;

// sodium_init runs once, at the first call, and its outcome is kept. It gives 1 when the library
// was already started, which counts as success; only a negative value is a failure.
bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// The text's lines without their "\r\n" or "\n" ends; a last empty line is dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into the given text, which must outlive them. Empty lines in the middle are
  // kept, because the parsers go by line position.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

// A file's text given as itself, or as the Base64 of itself (recognised by its first line).
std::optional<std::string> file_text(std::string_view given) {
  const std::string_view text = trimmed(given);
  if (text.starts_with(kUntrusted)) return std::string(given);
  // Base64 is accepted on one line only; several lines without the leading comment are neither
  // form.
  if (text.find('\n') != std::string_view::npos) return std::nullopt;
  auto decoded = decode_base64_strict(text);
  // A bare key line may well be valid Base64, but it does not decode to a comment line. It gives
  // nothing here, and parse_public_key then takes it as the key itself.
  if (decoded && trimmed(*decoded).starts_with(kUntrusted)) return decoded;
  return std::nullopt;
}

struct Signature {
  bool prehashed = false;
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, crypto_sign_BYTES> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, crypto_sign_BYTES> global_signature{};
};

struct SignatureParse {
  std::optional<Signature> signature;
  std::string error;
};

SignatureParse parse_signature(std::string_view given) {
  const auto text = file_text(given);
  if (!text) return {std::nullopt, "the signature is not a minisign signature"};
  const auto lines = lines_of(*text);
  if (lines.size() < 4 || !lines[0].starts_with(kUntrusted)) {
    return {std::nullopt, "the signature is incomplete: it needs a signature line, a trusted comment and a global signature"};
  }
  const auto sig = decode_base64_strict(lines[1]);
  // Two bytes of algorithm, eight of key id and 64 of signature make 74. The exact size is what
  // allows the fixed offsets 2 and 10 in the copies below.
  if (!sig || sig->size() != 2 + 8 + crypto_sign_BYTES) return {std::nullopt, "the signature line is malformed"};
  Signature s;
  // The two forms differ only in the case of the second letter, so the comparison must stay
  // case-sensitive.
  if (sig->compare(0, 2, "ED") == 0) {
    s.prehashed = true;
  } else if (sig->compare(0, 2, "Ed") != 0) {
    return {std::nullopt, "the signature uses an unknown algorithm"};
  }
  std::memcpy(s.key_id.data(), sig->data() + 2, s.key_id.size());
  std::memcpy(s.signature.data(), sig->data() + 10, s.signature.size());
  if (!lines[2].starts_with(kTrusted)) return {std::nullopt, "the signature has no trusted comment"};
  s.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  const auto global = decode_base64_strict(lines[3]);
  if (!global || global->size() != crypto_sign_BYTES) return {std::nullopt, "the global signature is malformed"};
  std::memcpy(s.global_signature.data(), global->data(), s.global_signature.size());
  // Blank lines at the end are harmless, but other text there would be covered by neither
  // signature.
  for (std::size_t i = 4; i < lines.size(); ++i) {
    if (!trimmed(lines[i]).empty()) return {std::nullopt, "the signature has unexpected lines after the global signature"};
  }
  return {s, {}};
}

Verification failure(std::string text) { return Verification{false, {}, std::move(text)}; }

// The global signature covers the signature and the trusted comment, so a comment cannot be
// changed without the secret key.
Verification check_trusted_comment(const PublicKey& key, const Signature& s) {
  // The raw 64 signature bytes come first and the comment follows directly, with no separator or
  // line end. The length is given explicitly because the signature may contain zero bytes.
  std::string signed_comment(reinterpret_cast<const char*>(s.signature.data()), s.signature.size());
  signed_comment += s.trusted_comment;
  if (crypto_sign_verify_detached(s.global_signature.data(), reinterpret_cast<const unsigned char*>(signed_comment.data()),
                                  signed_comment.size(), key.key.data()) != 0) {
    return failure("the trusted comment's signature does not match");
  }
  return Verification{true, s.trusted_comment, {}};
}

// The message is either the package's own bytes or its 64-byte hash, as the signature's form
// requires. The comment is looked at only after the package itself has passed.
Verification check_message(const PublicKey& key, const Signature& s, const unsigned char* message, std::size_t size) {
  if (crypto_sign_verify_detached(s.signature.data(), message, size, key.key.data()) != 0) {
    return failure("the package's signature does not match");
  }
  return check_trusted_comment(key, s);
}

}  // namespace

KeyParse parse_public_key(std::string_view given) {
  if (!sodium_ready()) return {std::nullopt, "the signature library could not be started"};
  std::string_view line;
  // Declared outside the branch because line may point into it until the key has been decoded.
  std::string text;
  if (const auto whole = file_text(given)) {
    text = *whole;
    const auto lines = lines_of(text);
    if (lines.size() < 2) return {std::nullopt, "the public key file has no key line"};
    line = trimmed(lines[1]);
  } else {
    line = trimmed(given);
  }
  // An unset key gets its own message instead of being called malformed.
  if (line.empty()) return {std::nullopt, "no public key is set"};
  const auto bytes = decode_base64_strict(line);
  // Two bytes of algorithm, eight of key id and 32 of key: 42 in all.
  if (!bytes || bytes->size() != 2 + 8 + crypto_sign_PUBLICKEYBYTES) return {std::nullopt, "the public key is malformed"};
  // A key is marked "Ed" whichever form its signatures take; "ED" occurs in signatures only.
  if (bytes->compare(0, 2, "Ed") != 0) return {std::nullopt, "the public key is not an Ed25519 minisign key"};
  PublicKey key;
  std::memcpy(key.key_id.data(), bytes->data() + 2, key.key_id.size());
  std::memcpy(key.key.data(), bytes->data() + 10, key.key.size());
  return {key, {}};
}

Verification verify_bytes(const PublicKey& key, std::string_view signature_text, std::string_view data) {
  if (!sodium_ready()) return failure("the signature library could not be started");
  const auto parsed = parse_signature(signature_text);
  if (!parsed.signature) return failure(parsed.error);
  const Signature& s = *parsed.signature;
  // The id is merely a label that gives a clearer message for the wrong key; the proof is the
  // signature check that follows.
  if (s.key_id != key.key_id) return failure("the package was signed with another key");
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  if (!s.prehashed) return check_message(key, s, bytes, data.size());
  std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
  // Unkeyed and at the full 64 bytes. A different length would give a different hash, so the size
  // must be the same in every function here.
  crypto_generichash(hash.data(), hash.size(), bytes, data.size(), nullptr, 0);
  return check_message(key, s, hash.data(), hash.size());
}

Verification verify_file(const PublicKey& key, std::string_view signature_text, const std::filesystem::path& file) {
  if (!sodium_ready()) return failure("the signature library could not be started");
  const auto parsed = parse_signature(signature_text);
  if (!parsed.signature) return failure(parsed.error);
  const Signature& s = *parsed.signature;
  if (s.key_id != key.key_id) return failure("the package was signed with another key");
  std::ifstream in(file, std::ios::binary);
  if (!in) return failure("the package could not be read");
  if (!s.prehashed) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    if (ec || size > kLegacyFileCap) return failure("the package is too large for a legacy signature");
    std::string data(static_cast<std::size_t>(size), '\0');
    // Fails when fewer bytes arrive than the size promised, so a file that shrank in between is
    // refused.
    if (!in.read(data.data(), static_cast<std::streamsize>(data.size()))) return failure("the package could not be read");
    return check_message(key, s, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  }
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
  std::vector<char> buffer(1 << 16);
  // The last read usually comes up short and ends the loop, yet gcount still reports its bytes. A
  // file of 100000 bytes is hashed as 65536 and then 34464.
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const auto got = in.gcount();
    if (got > 0) crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(buffer.data()), static_cast<unsigned long long>(got));
  }
  // Reaching the end also stops the loop, so a true read error has to be told apart here;
  // otherwise the hash of a partial file would be checked.
  if (in.bad()) return failure("the package could not be read");
  std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
  crypto_generichash_final(&state, hash.data(), hash.size());
  return check_message(key, s, hash.data(), hash.size());
}

Verification verify_fd(const PublicKey& key, std::string_view signature_text, int fd) {
  if (!sodium_ready()) return failure("the signature library could not be started");
  const auto parsed = parse_signature(signature_text);
  if (!parsed.signature) return failure(parsed.error);
  const Signature& s = *parsed.signature;
  if (s.key_id != key.key_id) return failure("the package was signed with another key");
  struct stat st {};
  // Pipes and devices are refused: pread needs a position to read from, and the size tested next
  // has a meaning only for a regular file.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return failure("the package could not be read");
  if (!s.prehashed && static_cast<std::uintmax_t>(st.st_size) > kLegacyFileCap) return failure("the package is too large for a legacy signature");
  std::string legacy;
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
  std::vector<char> buffer(1 << 16);
  // The position is kept here and not in the descriptor, and it moves on by what was really read,
  // so short reads leave no gap.
  off_t offset = 0;
  while (true) {
    const ssize_t got = ::pread(fd, buffer.data(), buffer.size(), offset);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return failure("the package could not be read");
    if (got == 0) break;
    offset += got;
    if (s.prehashed) {
      crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(buffer.data()), static_cast<unsigned long long>(got));
    } else {
      // The file may have grown since fstat, so the cap is applied again to what has been
      // collected.
      if (legacy.size() + static_cast<std::size_t>(got) > kLegacyFileCap) return failure("the package is too large for a legacy signature");
      legacy.append(buffer.data(), static_cast<std::size_t>(got));
    }
  }
  if (!s.prehashed) return check_message(key, s, reinterpret_cast<const unsigned char*>(legacy.data()), legacy.size());
  std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
  crypto_generichash_final(&state, hash.data(), hash.size());
  return check_message(key, s, hash.data(), hash.size());
}

}  // namespace corvane::update
