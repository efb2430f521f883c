#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::update {

// A minisign (Ed25519) public key: the key id and the key itself.
struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct KeyParse {
  std::optional<PublicKey> key;
  std::string error;  // when there is no key
};

// Takes the key as minisign writes it ("untrusted comment: ..." line, then the Base64 key line),
// the Base64 key line alone, or the Base64 text of the whole key file (the form release tools put
// in their configuration).
KeyParse parse_public_key(std::string_view text);

struct Verification {
  bool ok = false;
  std::string trusted_comment;  // when ok
  std::string error;            // when not: one line saying what is wrong
};

// Checks a detached minisign signature over the file: the signature's key id must be the key's,
// the signature must hold for the file (over its BLAKE2b-512 hash for the pre-hashed "ED" form, over
// the bytes themselves for the legacy "Ed" form), and the global signature must hold for the
// signature and its trusted comment. `signature_text` is the .minisig file's text or its Base64.
Verification verify_file(const PublicKey& key, std::string_view signature_text, const std::filesystem::path& file);

// The same for the whole of an open file, read from its start with pread: the descriptor's offset is
// left alone, and the bytes checked are the ones a later read of the same descriptor gets.
Verification verify_fd(const PublicKey& key, std::string_view signature_text, int fd);

// The same for bytes in memory.
Verification verify_bytes(const PublicKey& key, std::string_view signature_text, std::string_view data);

}  // namespace corvane::update
