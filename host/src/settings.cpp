#include "settings.hpp"

#include <cstdlib>

#include "server/text.hpp"

namespace corvane {

namespace {

bool is_true(const std::optional<std::string>& value) {
  if (!value) return false;
  const auto v = trim_unicode_space(*value);
  return v == "1" || ascii_iequals(v, "true") || ascii_iequals(v, "yes");
}

}  // namespace

std::optional<std::string> environment_value(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

Settings Settings::from(const Lookup& lookup) {
  Settings s;
  s.serve_only = is_true(lookup("CORVANE_SERVE_ONLY"));
  return s;
}

Settings Settings::from_environment() { return from(environment_value); }

}  // namespace corvane
