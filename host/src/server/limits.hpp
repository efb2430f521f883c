#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace corvane {

// The console's storage is scoped to its origin, so the address never changes and has no fallback.
inline constexpr std::string_view kListenAddress = "127.0.0.1";
inline constexpr std::uint16_t kListenPort = 37175;
inline constexpr std::string_view kConsoleOrigin = "http://127.0.0.1:37175";
inline constexpr std::string_view kConsoleOriginLocalhost = "http://localhost:37175";
inline constexpr std::string_view kConsoleUrl = "http://127.0.0.1:37175/";

inline constexpr std::size_t kReceiveChunk = 16384;
// Generous because a whole Base64 workbook arrives in one request and is buffered whole.
inline constexpr std::size_t kRequestCap = 20971520;
inline constexpr int kListenBacklog = 128;

}  // namespace corvane
