#pragma once

#include <functional>
#include <memory>
#include <string>

#include "api/api.hpp"
#include "dashboards/reader.hpp"
#include "http/rate_limiter.hpp"
#include "settings.hpp"

namespace httplib {
class Server;
}

namespace corvane::service {
class ListeningServer;
}

namespace corvane::service {

// The HTTP side: routes under the base path, CORS for the console's origin, the body size and
// per-client rate limits, and every failure as an ApiEnvelope reply.
class ServiceServer {
 public:
  ServiceServer(const Settings& settings, Api& api, DashboardReader& dashboards);
  ~ServiceServer();
  ServiceServer(const ServiceServer&) = delete;
  ServiceServer& operator=(const ServiceServer&) = delete;

  // Binds the listen address; returns the port (the chosen one when the setting is 0).
  int bind();
  // Serves until stop(); false when the server could not run.
  bool serve();
  void stop();

 private:
  void routes();

  const Settings& settings_;
  Api& api_;
  DashboardReader& dashboards_;
  RateLimiter limiter_;
  std::unique_ptr<ListeningServer> server_;
};

// The manifest files under the folder setting: desktop-latest.json and updates/latest.json.
Reply manifest_reply(const std::string& folder, const std::string& relative_path, bool absent_means_no_update);

}  // namespace corvane::service
