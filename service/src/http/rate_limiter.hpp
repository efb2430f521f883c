#pragma once

#include <mutex>
#include <string>
#include <unordered_map>

#include "util.hpp"

namespace corvane::service {

// A token bucket per client address: a burst of requests is served at once, after that the
// client gets its steady rate. Full buckets are forgotten when the table grows large.
class RateLimiter {
 public:
  static constexpr std::size_t kMaxClients = 100000;

  RateLimiter(double per_second, double burst) : per_second_(per_second), burst_(burst) {}

  bool enabled() const { return per_second_ > 0; }

  // 0 when the request may go ahead, else the whole seconds after which it would.
  long admit(const std::string& client, Clock::time_point now);

  std::size_t clients() const {
    std::lock_guard lock(mutex_);
    return buckets_.size();
  }

 private:
  struct Bucket {
    double tokens;
    Clock::time_point updated;
  };
  void forget_full(Clock::time_point now);

  double per_second_;
  double burst_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Bucket> buckets_;
};

}  // namespace corvane::service
