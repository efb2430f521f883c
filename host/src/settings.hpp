#pragma once

#include <functional>
#include <optional>
#include <string>

namespace corvane {

// Installation settings, read once from the environment with built-in defaults.
struct Settings {
  // CORVANE_SERVE_ONLY=1: no window; the console is served for a browser.
  bool serve_only = false;

  using Lookup = std::function<std::optional<std::string>(const char*)>;
  static Settings from_environment();
  static Settings from(const Lookup& lookup);
};

std::optional<std::string> environment_value(const char* name);

}  // namespace corvane
