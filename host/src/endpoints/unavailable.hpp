#pragma once

#include <string_view>

#include "server/reply.hpp"

namespace corvane {

// Targets whose handlers this build does not have yet.
Reply not_available_yet(std::string_view what);

}  // namespace corvane
