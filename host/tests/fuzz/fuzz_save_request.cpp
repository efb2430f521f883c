// What the file-save endpoint takes apart: strict Base64 and file-name cleaning.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "endpoints/base64.hpp"
#include "endpoints/local_file.hpp"
#include "server/text.hpp"

namespace {

std::string encode(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(v >> s) & 63];
  }
  if (bytes.size() - i == 1) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (bytes.size() - i == 2) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvane;
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  // Canonical form only: whatever decodes must encode back to exactly the same text.
  if (const auto bytes = decode_base64_strict(input)) check(encode(*bytes) == input);
  check(decode_base64_strict(encode(input)) == std::string(input));

  const std::string name = clean_file_name(input);
  check(!name.empty());
  check(utf8_lossy(name) == name);
  check(name.find_first_of("\"*/:<>?\\|") == std::string::npos);
  for (const char c : name) check(static_cast<unsigned char>(c) > 0x1F && c != 0x7F);
  check(trim_unicode_space(name) == name);
  return 0;
}
