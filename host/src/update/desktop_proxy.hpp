#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::update {

// The proxy for one of the program's own fetches (the release manifest, the package).
struct ProxyChoice {
  enum class Kind {
    Variables,  // the standard variables decide, as libcurl reads them (no_proxy included)
    Given,      // `proxy` is used; empty means none at all
  };
  Kind kind = Kind::Variables;
  std::string proxy;
  bool operator==(const ProxyChoice&) const = default;
};

using VariableLookup = std::function<std::optional<std::string>(const char*)>;

// Whether a standard proxy variable applies to `url`: https_proxy / HTTPS_PROXY for https,
// http_proxy for http, all_proxy / ALL_PROXY for both; set and not empty.
bool proxy_variable_set(std::string_view url, const VariableLookup& lookup);

// The variables when one is set; else the first proxy of the desktop's settings that libcurl can
// use ("direct://" means none; a plain "socks://" is taken as SOCKS 5); else none. Loopback
// addresses are always reached directly when no variable is set.
ProxyChoice choose_proxy(std::string_view url, bool variable_set, const std::vector<std::string>& desktop);

// What the desktop's proxy settings (GNOME's, through GIO's proxy resolver) name for `url`, in order.
std::vector<std::string> desktop_proxies(const std::string& url);

// The choice for `url` in this process: its environment, then the desktop's settings.
ProxyChoice proxy_for(const std::string& url);

}  // namespace corvane::update
