/*
 * Decodes base64 four characters at a time through a lookup table built at compile time, and gives
 * nothing at the first irregularity. Padding and unused bits are checked too, so each byte string
 * has exactly one accepted spelling. Empty text decodes to an empty string.
 */
#include "endpoints/base64.hpp"

#include <array>

namespace corvane {

namespace {

// Every byte outside the alphabet, "=" included, maps to -1.
constexpr std::array<signed char, 256> make_table() {
  std::array<signed char, 256> t{};
  for (auto& v : t) v = -1;
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
  return t;
}

constexpr auto kTable = make_table();

}  // namespace

std::optional<std::string> decode_base64_strict(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    const std::string_view quad = text.substr(i, 4);
    // Only the last group may be padded: "TWE=" has 1, "TQ==" has 2.
    const std::size_t padding = !last ? 0 : quad[3] != '=' ? 0 : quad[2] != '=' ? 1 : 2;
    int v[4] = {0, 0, 0, 0};
    for (std::size_t k = 0; k < 4 - padding; ++k) {
      v[k] = kTable[static_cast<unsigned char>(quad[k])];
      if (v[k] < 0) return std::nullopt;  // "=" too early lands here as well
    }
    const unsigned bits = (static_cast<unsigned>(v[0]) << 18) | (static_cast<unsigned>(v[1]) << 12) |
                          (static_cast<unsigned>(v[2]) << 6) | static_cast<unsigned>(v[3]);
    // Bits that reach no output byte must be zero: "TQ==" gives "M", but "TR==" is refused because
    // R is 17 and leaves a 1.
    if (padding == 2 && (v[1] & 0x0F) != 0) return std::nullopt;
    if (padding == 1 && (v[2] & 0x03) != 0) return std::nullopt;
    out.push_back(static_cast<char>((bits >> 16) & 0xFF));
    if (padding < 2) out.push_back(static_cast<char>((bits >> 8) & 0xFF));
    if (padding < 1) out.push_back(static_cast<char>(bits & 0xFF));
  }
  return out;
}

}  // namespace corvane
