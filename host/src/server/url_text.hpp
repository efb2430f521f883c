#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvane {

// "+" is a space, "%XY" a byte; everything else (a stray "%" included) passes through.
// The bytes are then read as UTF-8 with invalid sequences replaced.
std::string percent_decode(std::string_view text);

// The decoded value of the first query pair whose raw name equals `name`, or nothing.
std::optional<std::string> query_value(std::string_view target, std::string_view name);

}  // namespace corvane
