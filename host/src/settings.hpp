#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "reflectors.hpp"
#include "update/trial.hpp"

namespace corvane {

// Addresses and names that belong to an installation rather than to the operator. The defaults are
// config/installation.json, built in; each value can be replaced through its environment variable.
// An empty address means the service is not configured: calls that need it fail at once.
struct Installation {
  std::string remote_base;             // CORVANE_REMOTE_BASE
  std::string brandmeister_api_base;   // CORVANE_BRANDMEISTER_API_BASE
  std::string brandmeister_feed_base;  // CORVANE_BRANDMEISTER_FEED_BASE
  std::string ysf_directory_url;       // CORVANE_YSF_DIRECTORY_URL
  std::string grid_service_base;       // CORVANE_GRID_SERVICE_BASE
  std::string position_service_base;   // CORVANE_POSITION_SERVICE_BASE
  std::vector<std::string> update_hosts;  // CORVANE_UPDATE_HOSTS, separated by commas or blanks
  std::string download_page;           // CORVANE_DOWNLOAD_PAGE
  std::string update_public_key;       // fixed when built (CMake: CORVANE_UPDATE_PUBLIC_KEY)
  std::string support_contact;         // CORVANE_SUPPORT_CONTACT
  std::string reflectors_file;         // CORVANE_REFLECTORS_FILE: replaces the built-in reflector tables
  // The tables the console offers: the built-in ones unless reflectors_file is used.
  ReflectorTables reflectors;

  bool operator==(const Installation&) const = default;
};

// The text of config/installation.json as it was when the program was built.
extern const std::string_view kInstallationDefaultsJson;

// The built-in values, with the built-in reflector tables. Members missing from the text, or of
// another type, are empty.
Installation built_in_installation();
// The values of the text alone; the reflector tables are left empty.
Installation installation_from_json(std::string_view json_text);

// The values the console uses, as one compact JSON object led by "ok":true, the reflector tables and
// why a supplied reflector file is not used among them.
std::string installation_console_json(const Installation& installation);

struct Settings {
  // CORVANE_SERVE_ONLY=1: no window; the console is served for a browser.
  bool serve_only = false;
  // CORVANE_UPDATE_DOWNLOAD_LIMIT: seconds an update's download may take in all; 600 when unset,
  // empty or not a whole number from 1 to 86400.
  std::chrono::seconds update_download_limit{600};
  // CORVANE_UPDATE_START_LIMIT: seconds the first start after an update has to confirm a healthy
  // start; 60 when unset, empty or not a whole number from 1 to 3600.
  std::chrono::seconds update_start_limit = update::kStartConfirmLimit;
  Installation installation;

  using Lookup = std::function<std::optional<std::string>(const char*)>;
  static Settings from_environment();
  // Also reads the reflector file the settings name, if any.
  static Settings from(const Lookup& lookup);
};

std::optional<std::string> environment_value(const char* name);

}  // namespace corvane
