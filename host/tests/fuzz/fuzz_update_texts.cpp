// Feeds arbitrary bytes to what the updater reads from the network: the release manifest, version
// texts and minisign signatures, checking what must always hold.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "update/minisign.hpp"
#include "update/release.hpp"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// A key nobody holds the secret half of: no input may ever pass for its signature.
corvane::update::PublicKey fixed_key() {
  corvane::update::PublicKey key;
  key.key_id = {1, 2, 3, 4, 5, 6, 7, 8};
  for (std::size_t i = 0; i < key.key.size(); ++i) key.key[i] = static_cast<std::uint8_t>(i * 37 + 11);
  return key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvane::update;
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  const ManifestRead manifest = read_manifest(input, "linux-x86_64");
  if (manifest.release) {
    check(manifest.error.empty());
    check(manifest.release->url.starts_with("http://") || manifest.release->url.starts_with("https://"));
    check(!manifest.release->signature.empty());
  }

  // Split the input in two versions at its first newline.
  const std::size_t cut = input.find('\n');
  const std::string_view a = input.substr(0, cut);
  const std::string_view b = cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1);
  check(!is_newer(a, a));
  check(!(is_newer(a, b) && is_newer(b, a)));

  // The signature text and the signed bytes from the same input.
  const Verification v = verify_bytes(fixed_key(), a, b);
  check(!v.ok);
  check(!v.error.empty() && v.trusted_comment.empty());
  const KeyParse key = parse_public_key(input);
  check(key.key.has_value() == key.error.empty());
  return 0;
}
