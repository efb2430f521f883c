#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvane::service {

// Which addresses the dashboard reader may connect to. Loopback, private, link-local and other
// special ranges are refused, so that a console cannot make the service read inside its own
// network; entries of the allow list (addresses, blocks such as 10.0.0.0/8, or "private" for all)
// open exceptions for tests and for clubs whose reflector sits next to the service.
class AddressPolicy {
 public:
  // Throws std::invalid_argument naming the entry that is not an address or block.
  static AddressPolicy from_list(const std::vector<std::string>& allow);

  bool permits(const std::string& numeric_address) const;
  static bool is_public(const std::string& numeric_address);

 private:
  struct Block {
    std::array<std::uint8_t, 16> bytes{};
    int prefix = 0;
  };
  static bool inside(const std::array<std::uint8_t, 16>& address, const Block& block);
  static std::optional<std::array<std::uint8_t, 16>> parse(const std::string& text);
  static bool public_bytes(const std::array<std::uint8_t, 16>& address);

  bool all_private_ = false;
  std::vector<Block> allowed_;
};

}  // namespace corvane::service
