#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "update/desktop_proxy.hpp"

namespace corvane::update {

struct DownloadEvents {
  std::function<void(std::optional<std::uint64_t> content_length)> start;  // once the package's head is in
  std::function<void(std::size_t chunk_length)> chunk;                    // per received chunk
};

struct DownloadResult {
  bool ok = false;
  std::string error;
};

// Larger packages are not read on.
inline constexpr std::uint64_t kPackageCap = 1024ull * 1024 * 1024;
// Release hosts commonly send the package on to a storage host; a longer chain is refused.
inline constexpr int kMaxRedirects = 5;
inline constexpr std::chrono::seconds kDefaultDownloadLimit{600};

struct DownloadOptions {
  std::chrono::seconds connect_timeout{20};
  // Nothing arrives for this long: given up.
  std::chrono::seconds stall_timeout{60};
  // The whole download with its redirects.
  std::chrono::seconds overall_timeout = kDefaultDownloadLimit;
  // Plain http to 127.0.0.1, ::1 or localhost: only the tests' builds, which keep a local update server.
  bool loopback_allowed = false;
  // The proxy for each address of the chain; unset: the standard variables alone.
  std::function<ProxyChoice(const std::string& url)> proxy_for;
};

// Whether a package may be fetched from `url`: "" when it may, else why not. Only https, except
// for loopback http where the options allow it.
std::string package_address_refusal(const std::string& url, bool loopback_allowed);

// GETs `url` into the open file `fd` (written from its current offset), blocking the calling
// thread. Redirects are followed, at most kMaxRedirects, each new address checked as the first.
// The proxy is the options' choice (the standard variables by default); netrc and cookies are not used.
DownloadResult download_to_fd(const std::string& url, int fd, const DownloadEvents& events, const DownloadOptions& options);

// The same into `file`, created anew with mode 0600; removed again when the download fails.
DownloadResult download_to_file(const std::string& url, const std::filesystem::path& file, const DownloadEvents& events,
                                const DownloadOptions& options);

}  // namespace corvane::update
