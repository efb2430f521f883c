/*
 * Turns the text of environment variables into a checked Settings value. Each value is trimmed,
 * then parsed by small strict helpers that throw std::invalid_argument through one shared
 * function, so the first unusable value ends the call and no half-filled Settings gets out. A
 * variable that is not set leaves the default from settings.hpp in place. The lookup is passed in,
 * so the parsing does not depend on the process environment.
 */
#include "settings.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

namespace corvane::service {
namespace {

// Text made of blanks alone becomes empty; blanks inside the text stay.
std::string trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// Commas and blanks both separate and empty items are dropped, so "a, b,,c" gives a, b and c. The
// comma added to the text makes the loop store the last item too.
std::vector<std::string> split_list(const std::string& text) {
  std::vector<std::string> items;
  std::string current;
  for (char c : text + ",") {
    if (c == ',' || c == ' ' || c == '\t' || c == '\n') {
      if (!current.empty()) items.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  return items;
}

[[noreturn]] void bad(const char* name, const std::string& value, const char* expected) {
  throw std::invalid_argument(std::string(name) + "=\"" + value + "\": " + expected);
}

long long whole(const char* name, const std::string& value, long long min, long long max) {
  long long number = 0;
  const auto* end = value.data() + value.size();
  // from_chars stops at the first character it cannot use, so ptr must reach the end: "80x" parses
  // as 80 but is refused. Empty text and numbers too large for long long show up in ec.
  const auto [ptr, ec] = std::from_chars(value.data(), end, number);
  if (ec != std::errc{} || ptr != end || number < min || number > max) {
    bad(name, value, ("expected a whole number from " + std::to_string(min) + " to " +
                      std::to_string(max)).c_str());
  }
  return number;
}

double decimal(const char* name, const std::string& value, double min, double max) {
  char* end = nullptr;
  const double number = std::strtod(value.c_str(), &end);
  // strtod reads empty text as 0 and leaves end where the end check expects it, and NaN passes
  // both range comparisons, so empty and non-finite values need their own tests.
  if (value.empty() || end != value.c_str() + value.size() || !std::isfinite(number) ||
      number < min || number > max) {
    bad(name, value, ("expected a number from " + std::to_string(min) + " to " +
                      std::to_string(max)).c_str());
  }
  return number;
}

// Matching is exact, so "True" or "on" is an error rather than a silent false.
bool flag(const char* name, const std::string& value) {
  if (value == "1" || value == "true" || value == "yes") return true;
  if (value == "0" || value == "false" || value == "no" || value.empty()) return false;
  bad(name, value, "expected 1 or 0");
}

}  // namespace

Settings Settings::from(const Lookup& lookup) {
  Settings s;
  // Keeps a variable that is not set apart from one set to empty text: an empty number keeps its
  // default, while an empty list replaces the default list.
  auto get = [&](const char* name) -> std::optional<std::string> {
    auto value = lookup(name);
    if (!value) return std::nullopt;
    return trim(*value);
  };
  if (auto v = get("CORVANE_SERVICE_LISTEN"); v && !v->empty()) s.listen_address = *v;
  if (auto v = get("CORVANE_SERVICE_PORT"); v && !v->empty())
    s.port = static_cast<int>(whole("CORVANE_SERVICE_PORT", *v, 0, 65535));
  if (auto v = get("CORVANE_SERVICE_DATABASE"); v && !v->empty()) {
    // These are the prefixes open_driver accepts; a new one must be added in both places.
    if (v->rfind("sqlite:", 0) != 0 && v->rfind("postgresql://", 0) != 0 &&
        v->rfind("postgres://", 0) != 0) {
      bad("CORVANE_SERVICE_DATABASE", *v, "expected sqlite:<file> or postgresql://...");
    }
    s.database = *v;
  }
  if (auto v = get("CORVANE_SERVICE_BASE_PATH"); v) {
    // "/checkin/" becomes "/checkin" and "/" becomes empty, so whatever follows can bring its own
    // slash, as in main's start message.
    std::string path = *v;
    while (!path.empty() && path.back() == '/') path.pop_back();
    if (!path.empty() && path.front() != '/') bad("CORVANE_SERVICE_BASE_PATH", *v, "expected a path starting with /");
    for (char c : path) {
      const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                         c == '/' || c == '-' || c == '_' || c == '.';
      if (!plain) bad("CORVANE_SERVICE_BASE_PATH", *v, "expected letters, digits and / - _ . only");
    }
    s.base_path = path;
  }
  if (auto v = get("CORVANE_SERVICE_MANIFESTS"); v && !v->empty()) s.manifests_dir = *v;
  if (auto v = get("CORVANE_SERVICE_ALLOWED_ORIGINS"); v) s.allowed_origins = split_list(*v);
  if (auto v = get("CORVANE_SERVICE_MAX_BODY_BYTES"); v && !v->empty())
    s.max_body_bytes = static_cast<std::size_t>(
        whole("CORVANE_SERVICE_MAX_BODY_BYTES", *v, 1024, 256LL * 1024 * 1024));
  if (auto v = get("CORVANE_SERVICE_RATE_PER_SECOND"); v && !v->empty())
    s.rate_per_second = decimal("CORVANE_SERVICE_RATE_PER_SECOND", *v, 0, 1e6);
  if (auto v = get("CORVANE_SERVICE_RATE_BURST"); v && !v->empty())
    s.rate_burst = decimal("CORVANE_SERVICE_RATE_BURST", *v, 1, 1e6);
  if (auto v = get("CORVANE_SERVICE_TRUST_FORWARDED"); v)
    s.trust_forwarded_for = flag("CORVANE_SERVICE_TRUST_FORWARDED", *v);
  if (auto v = get("CORVANE_SERVICE_THREADS"); v && !v->empty())
    s.threads = static_cast<std::size_t>(whole("CORVANE_SERVICE_THREADS", *v, 1, 4096));
  // At least 1: with a pool size of 0 PostgresDriver could never open a connection, and its
  // constructor would throw after the pool wait.
  if (auto v = get("CORVANE_SERVICE_DB_CONNECTIONS"); v && !v->empty())
    s.database_connections = static_cast<std::size_t>(whole("CORVANE_SERVICE_DB_CONNECTIONS", *v, 1, 256));
  if (auto v = get("CORVANE_SERVICE_MAX_NETS_PER_KEY"); v && !v->empty())
    s.max_nets_per_key = static_cast<std::size_t>(whole("CORVANE_SERVICE_MAX_NETS_PER_KEY", *v, 1, 100000000));
  if (auto v = get("CORVANE_SERVICE_DASHBOARD_CACHE_SECONDS"); v && !v->empty())
    s.dashboard_cache_seconds = decimal("CORVANE_SERVICE_DASHBOARD_CACHE_SECONDS", *v, 0, 3600);
  if (auto v = get("CORVANE_SERVICE_DASHBOARD_TIMEOUT_SECONDS"); v && !v->empty())
    s.dashboard_timeout_seconds = decimal("CORVANE_SERVICE_DASHBOARD_TIMEOUT_SECONDS", *v, 0.1, 60);
  if (auto v = get("CORVANE_SERVICE_DASHBOARD_ALLOW"); v) s.dashboard_allow = split_list(*v);
  return s;
}

Settings Settings::from_environment() {
  return from([](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  });
}

}  // namespace corvane::service
