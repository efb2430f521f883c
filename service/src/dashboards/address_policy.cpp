/*
 * Decides from numeric address text whether a connection may be made; host names are not resolved
 * here. Addresses are first brought to 16 bytes, IPv4 in its mapped form ::ffff:a.b.c.d, so one
 * prefix comparison serves both families. from_list builds the policy from configured entries, and
 * permits then accepts an address that is public or covered by an exception. Text that does not
 * parse is refused.
 */
#include "dashboards/address_policy.hpp"

#include <arpa/inet.h>

#include <stdexcept>

namespace corvane::service {
namespace {

using Bytes = std::array<std::uint8_t, 16>;

Bytes mapped(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  Bytes out{};
  out[10] = 0xFF;
  out[11] = 0xFF;
  out[12] = a;
  out[13] = b;
  out[14] = c;
  out[15] = d;
  return out;
}

bool is_mapped_v4(const Bytes& a) {
  for (int i = 0; i < 10; ++i) {
    if (a[i] != 0) return false;
  }
  return a[10] == 0xFF && a[11] == 0xFF;
}

bool prefix_equal(const Bytes& a, const Bytes& b, int bits) {
  for (int i = 0; i < bits / 8; ++i) {
    if (a[i] != b[i]) return false;
  }
  if (bits % 8 == 0) return true;
  const auto mask = static_cast<std::uint8_t>(0xFF << (8 - bits % 8));
  return (a[bits / 8] & mask) == (b[bits / 8] & mask);
}

struct Range {
  Bytes bytes;
  int prefix;
};

// The 96 bits of the mapped form come before the IPv4 bits, so a /8 is stored as 104.
Range v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d, int prefix) {
  return {mapped(a, b, c, d), 96 + prefix};
}

// The head gives only the leading bytes; the rest stay zero.
Range v6(std::initializer_list<std::uint8_t> head, int prefix) {
  Bytes b{};
  std::size_t i = 0;
  for (auto x : head) b[i++] = x;
  return {b, prefix};
}

// Built once, on first use. An address inside one of these ranges is not public, so adding a range
// here narrows what is_public and permits accept.
const std::vector<Range>& special_ranges() {
  static const std::vector<Range> ranges = {
      v4(0, 0, 0, 0, 8),       v4(10, 0, 0, 0, 8),      v4(100, 64, 0, 0, 10),  v4(127, 0, 0, 0, 8),
      v4(169, 254, 0, 0, 16),  v4(172, 16, 0, 0, 12),   v4(192, 0, 0, 0, 24),   v4(192, 0, 2, 0, 24),
      v4(192, 168, 0, 0, 16),  v4(198, 18, 0, 0, 15),   v4(198, 51, 100, 0, 24), v4(203, 0, 113, 0, 24),
      v4(224, 0, 0, 0, 4),     v4(240, 0, 0, 0, 4),
      v6({}, 96),                                  // unspecified, loopback, IPv4-compatible
      v6({0x01, 0x00}, 64),                        // discard-only
      v6({0x20, 0x01, 0x0d, 0xb8}, 32),            // documentation
      v6({0x20, 0x01, 0x00, 0x00}, 23),            // protocol assignments, Teredo among them
      v6({0xfc}, 7),                               // unique local
      v6({0xfe, 0x80}, 10),                        // link-local
      v6({0xfe, 0xc0}, 10),                        // old site-local
      v6({0xff}, 8),                               // multicast
      v6({0x00, 0x64, 0xff, 0x9b, 0x00, 0x01}, 48),  // local-use NAT64
  };
  return ranges;
}

}  // namespace

std::optional<Bytes> AddressPolicy::parse(const std::string& text) {
  Bytes out{};
  in_addr a4{};
  if (inet_pton(AF_INET, text.c_str(), &a4) == 1) {
    // s_addr is in network order, so its bytes can be read from left to right on any machine.
    const auto* p = reinterpret_cast<const std::uint8_t*>(&a4.s_addr);
    return mapped(p[0], p[1], p[2], p[3]);
  }
  std::string bare = text;
  // inet_pton takes neither brackets nor a zone, so "[fe80::1%eth0]" is cut to "fe80::1". The
  // brackets go first, because the zone stands inside them.
  if (bare.size() > 2 && bare.front() == '[' && bare.back() == ']') bare = bare.substr(1, bare.size() - 2);
  if (const auto zone = bare.find('%'); zone != std::string::npos) bare.resize(zone);
  in6_addr a6{};
  if (inet_pton(AF_INET6, bare.c_str(), &a6) == 1) {
    for (int i = 0; i < 16; ++i) out[i] = a6.s6_addr[i];
    return out;
  }
  return std::nullopt;
}

bool AddressPolicy::inside(const Bytes& address, const Block& block) {
  return prefix_equal(address, block.bytes, block.prefix);
}

bool AddressPolicy::public_bytes(const Bytes& address) {
  // Addresses that carry an IPv4 address inside are judged by it.
  if (prefix_equal(address, v6({0x00, 0x64, 0xff, 0x9b}, 96).bytes, 96)) {
    return public_bytes(mapped(address[12], address[13], address[14], address[15]));
  }
  // The IPv4 address follows the first two bytes, so 2002:a00:1:: is judged as 10.0.0.1.
  if (address[0] == 0x20 && address[1] == 0x02) {  // 6to4
    return public_bytes(mapped(address[2], address[3], address[4], address[5]));
  }
  for (const auto& r : special_ranges()) {
    // The IPv4-compatible range ::/96 must not swallow mapped IPv4 addresses.
    if (r.prefix == 96 && is_mapped_v4(address)) continue;
    if (prefix_equal(address, r.bytes, r.prefix)) return false;
  }
  return true;
}

bool AddressPolicy::is_public(const std::string& numeric_address) {
  const auto bytes = parse(numeric_address);
  return bytes && public_bytes(*bytes);
}

// Unreadable text is refused before the exceptions are looked at, so even "private" does not let
// it through.
bool AddressPolicy::permits(const std::string& numeric_address) const {
  const auto bytes = parse(numeric_address);
  if (!bytes) return false;
  if (public_bytes(*bytes)) return true;
  if (all_private_) return true;
  for (const auto& b : allowed_) {
    if (inside(*bytes, b)) return true;
  }
  return false;
}

// An empty list gives a policy that permits public addresses only. One bad entry throws and no
// policy is returned.
AddressPolicy AddressPolicy::from_list(const std::vector<std::string>& allow) {
  AddressPolicy policy;
  for (const auto& entry : allow) {
    if (entry == "private") {
      policy.all_private_ = true;
      continue;
    }
    const auto slash = entry.find('/');
    // Without a slash the position is npos, so this takes the whole entry, and the prefix of 128
    // below makes it match that single address.
    const std::string address = entry.substr(0, slash);
    const auto bytes = parse(address);
    if (!bytes) throw std::invalid_argument("CORVANE_SERVICE_DASHBOARD_ALLOW: \"" + entry + "\" is not an address");
    const bool is_v4 = address.find(':') == std::string::npos;
    int prefix = 128;
    if (slash != std::string::npos) {
      const std::string bits = entry.substr(slash + 1);
      const int max = is_v4 ? 32 : 128;
      // The tests run in this order so that stoi sees only one to three digits and can neither
      // throw nor overflow.
      if (bits.empty() || bits.size() > 3 || bits.find_first_not_of("0123456789") != std::string::npos ||
          std::stoi(bits) > max) {
        throw std::invalid_argument("CORVANE_SERVICE_DASHBOARD_ALLOW: \"" + entry + "\" has a bad prefix length");
      }
      prefix = std::stoi(bits) + (is_v4 ? 96 : 0);
    }
    policy.allowed_.push_back({*bytes, prefix});
  }
  return policy;
}

}  // namespace corvane::service
