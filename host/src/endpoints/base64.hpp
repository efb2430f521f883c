#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvane {

// Standard Base64 in its canonical form only: "+" and "/" alphabet, "=" padding required, unused
// trailing bits zero, no white space. Nothing when the text is anything else.
std::optional<std::string> decode_base64_strict(std::string_view text);

}  // namespace corvane
