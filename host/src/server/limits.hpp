#pragma once

#include <chrono>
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

// The console's heads are a few hundred bytes and its targets well under a kilobyte; anything
// far beyond is not the console, and refusing it early keeps the work bounded by what arrived.
inline constexpr std::size_t kHeadCap = 64 * 1024;
inline constexpr std::size_t kTargetCap = 8 * 1024;
// Bodies are kept only for the save endpoint; all connections together keep at most this much,
// so parallel uploads cannot take the program's memory.
inline constexpr std::size_t kKeptBodyBudget = 64 * 1024 * 1024;
// Deeper JSON is no save request; the parser's work and memory stay bounded.
inline constexpr int kJsonNestingLimit = 64;

// One thread per connection, but never more than this many at once: further clients wait in the
// listen backlog instead of taking descriptors and memory.
inline constexpr std::size_t kMaxConnections = 64;
// The whole head must arrive this soon after the connection was accepted (no slow trickle).
inline constexpr std::chrono::seconds kHeadTimeout{10};
// Longest silence while a request is read.
inline constexpr std::chrono::seconds kIdleTimeout{30};
// A send that makes no progress for this long gives up: a client that never reads.
inline constexpr std::chrono::seconds kSendTimeout{30};
// Connection threads need little stack; small stacks stay in the C library's stack cache.
inline constexpr std::size_t kConnectionStackSize = 512 * 1024;

// Files of the web root are kept in memory, checked against size and modification time on every
// request; bigger files are read afresh each time, and a full cache starts over.
inline constexpr std::size_t kCachedFileCap = 8 * 1024 * 1024;
inline constexpr std::size_t kFileCacheBytes = 64 * 1024 * 1024;

}  // namespace corvane
