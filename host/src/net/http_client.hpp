#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace corvane {

// A fetched body beyond this is not read on: the host keeps whole bodies in memory.
inline constexpr std::size_t kFetchBodyCap = 20 * 1024 * 1024;

struct HttpGet {
  std::string url;
  std::vector<std::string> headers;  // whole lines, "name: value"
  // Covers connecting, sending and receiving the head and the whole body.
  std::chrono::milliseconds timeout{0};
  std::size_t body_cap = kFetchBodyCap;
  // Take the proxy from the standard variables (https_proxy, no_proxy, ...): only for fetches of the
  // program's own, such as the release manifest, never for addresses the console names.
  bool environment_proxy = false;
  // With environment_proxy: this proxy instead of the variables ("" for none).
  std::optional<std::string> proxy;
};

struct HttpGetResult {
  enum class Outcome {
    Fetched,      // a head with a 2xx status and the whole body
    FetchFailed,  // no usable head: bad address, name, refused, time-out, or a status of 300 or above
    ReadFailed,   // the head arrived but the body did not, in full or within the cap
  };
  Outcome outcome = Outcome::FetchFailed;
  long status = 0;
  std::optional<std::string> content_type;  // as the reply gave it; nothing when it gave none
  std::string body;
  std::string failure;  // one line, for the failure outcomes
};

// One GET over http or https, blocking the calling thread for at most the time-out. Redirects are
// not followed: a 3xx reply is a failure with its status; no cookies, netrc, proxy or credentials are used. Thread-safe.
HttpGetResult http_get(const HttpGet& request);

}  // namespace corvane
