#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace corvane::update {

struct DownloadEvents {
  std::function<void(std::optional<std::uint64_t> content_length)> start;  // once the head is in
  std::function<void(std::size_t chunk_length)> chunk;                    // per received chunk
};

struct DownloadResult {
  bool ok = false;
  std::string error;
};

// Larger packages are not read on.
inline constexpr std::uint64_t kPackageCap = 1024ull * 1024 * 1024;

// GETs `url` into `file` (created anew, mode 0600), blocking the calling thread. Only http and
// https, no redirects, no proxy, netrc or cookies. Gives up when connecting takes longer than
// `connect_timeout` or nothing arrives for `stall_timeout`.
DownloadResult download_to_file(const std::string& url, const std::filesystem::path& file, const DownloadEvents& events,
                                std::chrono::seconds connect_timeout = std::chrono::seconds(20),
                                std::chrono::seconds stall_timeout = std::chrono::seconds(60));

}  // namespace corvane::update
