#pragma once

#include <string>

#include "api/payloads.hpp"
#include "dashboards/address_policy.hpp"

namespace corvane::service {

constexpr std::size_t kMaxDashboardBytes = 1024 * 1024;
constexpr int kMaxDashboardRedirects = 3;

struct FetchFailure {
  int status;  // reply status for the console: 400 for an address it may not use, else 502
  std::string error;
};

struct FetchResult {
  std::string body;
  std::optional<FetchFailure> failure;
};

// The address as the cache knows it, or why it cannot be read: only http and https, no user
// names, no more than 2 KiB.
Parsed<std::string> dashboard_address(const std::string& text);

// Reads one dashboard page. The host name is resolved here, every address it has must be allowed
// by the policy, and the connection goes to the address that was checked, so a name cannot turn
// private between the check and the request. Redirects are followed the same way, a few at most.
class DashboardFetcher {
 public:
  DashboardFetcher(AddressPolicy policy, double timeout_seconds);
  virtual ~DashboardFetcher() = default;
  virtual FetchResult fetch(const std::string& url) const;

 private:
  AddressPolicy policy_;
  long timeout_ms_;
};

}  // namespace corvane::service
