/*
 * Decides which proxy one fetch uses, from the process environment and the desktop's settings.
 * proxy_for first tests whether a standard variable applies to the address; if so the choice is
 * left to libcurl, otherwise the desktop's list is fetched and choose_proxy takes an entry from
 * it. The decision itself works on plain arguments, apart from the environment and GIO.
 */
#include "update/desktop_proxy.hpp"

#include <gio/gio.h>

#include <array>
#include <cstdlib>

namespace corvane::update {

namespace {

// Only `text` is folded to lower case, so `prefix` has to be given in lower case.
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// The host of an http(s) address, without brackets, port or credentials.
std::string_view host_of(std::string_view url) {
  const std::size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return {};
  std::string_view rest = url.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  if (!rest.empty() && rest.front() == '[') return rest.substr(1, rest.find(']') - 1);
  return rest.substr(0, rest.find(':'));
}

bool is_loopback(std::string_view host) {
  if (host == "localhost" || host == "::1") return true;
  // 127.0.0.0/8, written as an address, not a name that merely starts that way.
  return host.starts_with("127.") && host.find_first_not_of("0123456789.") == std::string_view::npos;
}

}  // namespace

bool proxy_variable_set(std::string_view url, const VariableLookup& lookup) {
  const auto set = [&](const char* name) {
    const auto value = lookup(name);
    return value && !value->empty();
  };
  if (set("all_proxy") || set("ALL_PROXY")) return true;
  if (starts_with_ignoring_case(url, "https://")) return set("https_proxy") || set("HTTPS_PROXY");
  // libcurl reads only the lower-case http_proxy (the upper-case one can be set by a CGI request).
  if (starts_with_ignoring_case(url, "http://")) return set("http_proxy");
  return false;
}

ProxyChoice choose_proxy(std::string_view url, bool variable_set, const std::vector<std::string>& desktop) {
  if (variable_set) return {};
  // Given with an empty text differs from the default Variables: it tells the download to use no
  // proxy at all.
  const ProxyChoice direct{ProxyChoice::Kind::Given, ""};
  if (is_loopback(host_of(url))) return direct;
  static constexpr std::array<std::string_view, 6> kUsable = {"http://", "https://", "socks4://", "socks4a://", "socks5://",
                                                              "socks5h://"};
  for (const std::string& proxy : desktop) {
    if (starts_with_ignoring_case(proxy, "direct://")) return direct;
    if (starts_with_ignoring_case(proxy, "socks://")) return {ProxyChoice::Kind::Given, "socks5://" + proxy.substr(8)};
    for (const std::string_view scheme : kUsable) {
      if (starts_with_ignoring_case(proxy, scheme)) return {ProxyChoice::Kind::Given, proxy};
    }
  }
  return direct;
}

std::vector<std::string> desktop_proxies(const std::string& url) {
  std::vector<std::string> proxies;
  GProxyResolver* resolver = g_proxy_resolver_get_default();
  if (resolver == nullptr) return proxies;
  GError* error = nullptr;
  // Runs synchronously, so the caller waits for the answer. A failed lookup returns null and ends
  // as an empty list, which choose_proxy treats as direct.
  gchar** found = g_proxy_resolver_lookup(resolver, url.c_str(), nullptr, &error);
  if (error != nullptr) g_error_free(error);
  if (found == nullptr) return proxies;
  for (gchar** p = found; *p != nullptr; ++p) proxies.emplace_back(*p);
  g_strfreev(found);
  return proxies;
}

ProxyChoice proxy_for(const std::string& url) {
  const VariableLookup environment = [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    return value == nullptr ? std::nullopt : std::optional<std::string>(value);
  };
  const bool variable = proxy_variable_set(url, environment);
  // The desktop is asked only when no variable decides.
  return choose_proxy(url, variable, variable ? std::vector<std::string>{} : desktop_proxies(url));
}

}  // namespace corvane::update
