#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace corvane::service {

// Everything a club sets for its service comes from the environment; see service/README.md.
struct Settings {
  std::string listen_address = "127.0.0.1";             // CORVANE_SERVICE_LISTEN
  int port = 37180;                                      // CORVANE_SERVICE_PORT (0: any free port)
  std::string database = "sqlite:corvane-service.db";    // CORVANE_SERVICE_DATABASE
  std::string base_path;                                 // CORVANE_SERVICE_BASE_PATH, e.g. "/checkin"
  std::string manifests_dir = "manifests";               // CORVANE_SERVICE_MANIFESTS
  std::vector<std::string> allowed_origins = {           // CORVANE_SERVICE_ALLOWED_ORIGINS
      "http://127.0.0.1:37175", "http://localhost:37175"};
  std::size_t max_body_bytes = 4 * 1024 * 1024;          // CORVANE_SERVICE_MAX_BODY_BYTES
  double rate_per_second = 5;                            // CORVANE_SERVICE_RATE_PER_SECOND (0: off)
  double rate_burst = 30;                                // CORVANE_SERVICE_RATE_BURST
  bool trust_forwarded_for = false;                      // CORVANE_SERVICE_TRUST_FORWARDED=1
  std::size_t threads = 128;                             // CORVANE_SERVICE_THREADS
  std::size_t database_connections = 8;                  // CORVANE_SERVICE_DB_CONNECTIONS
  std::size_t max_nets_per_key = 10000;                  // CORVANE_SERVICE_MAX_NETS_PER_KEY
  double dashboard_cache_seconds = 5;                    // CORVANE_SERVICE_DASHBOARD_CACHE_SECONDS
  double dashboard_timeout_seconds = 10;                 // CORVANE_SERVICE_DASHBOARD_TIMEOUT_SECONDS
  std::vector<std::string> dashboard_allow;              // CORVANE_SERVICE_DASHBOARD_ALLOW

  using Lookup = std::function<std::optional<std::string>(const char*)>;
  // Throws std::invalid_argument naming the variable when a value cannot be used.
  static Settings from(const Lookup& lookup);
  static Settings from_environment();
};

}  // namespace corvane::service
