/*
 * Decides for each request whether its client may go on: admit refills the client's bucket for the
 * time since the last refill, then spends one token or returns a wait.
 */
#include "http/rate_limiter.hpp"

#include <cmath>

namespace corvane::service {

long RateLimiter::admit(const std::string& client, Clock::time_point now) {
  if (!enabled()) return 0;
  std::lock_guard lock(mutex_);
  auto it = buckets_.find(client);
  if (it == buckets_.end()) {
    if (buckets_.size() >= kMaxClients) forget_full(now);
    // Still full: a flood of addresses. Starting afresh keeps the table bounded.
    if (buckets_.size() >= kMaxClients) buckets_.clear();
    it = buckets_.emplace(client, Bucket{burst_, now}).first;
  }
  Bucket& b = it->second;
  const double elapsed = std::chrono::duration<double>(now - b.updated).count();
  if (elapsed > 0) {
    b.tokens = std::min(burst_, b.tokens + elapsed * per_second_);
    b.updated = now;
  }
  if (b.tokens >= 1) {
    b.tokens -= 1;
    return 0;
  }
  // With 5 tokens a second and 0.2 left, 0.8 / 5 = 0.16 s becomes 1, distinct from the 0 that
  // admits.
  return std::max(1L, static_cast<long>(std::ceil((1 - b.tokens) / per_second_)));
}

void RateLimiter::forget_full(Clock::time_point now) {
  for (auto it = buckets_.begin(); it != buckets_.end();) {
    const double elapsed = std::chrono::duration<double>(now - it->second.updated).count();
    // A bucket that is full by now equals a new one, so dropping it changes no allowance.
    if (it->second.tokens + elapsed * per_second_ >= burst_) it = buckets_.erase(it);
    else ++it;
  }
}

}  // namespace corvane::service
