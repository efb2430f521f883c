// Per-client rate limit: a burst, then the steady rate.
#include <gtest/gtest.h>

#include "http/rate_limiter.hpp"

namespace corvane::service {
namespace {

using namespace std::chrono_literals;

// Drives RateLimiter with time points passed to admit, so no test sleeps; 0 means admitted, and a
// positive result is the wait in whole seconds.
TEST(RateLimiterTest, BurstThenSteadyRate) {
  RateLimiter limiter(2, 5);
  Clock::time_point t{};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(limiter.admit("a", t), 0) << i;
  EXPECT_EQ(limiter.admit("a", t), 1);
  // At 2 per second a token takes 500 ms: 499 ms is still too early, and the next millisecond
  // completes it.
  t += 499ms;
  EXPECT_GT(limiter.admit("a", t), 0);
  t += 1ms;
  EXPECT_EQ(limiter.admit("a", t), 0);
  EXPECT_GT(limiter.admit("a", t), 0);
}

TEST(RateLimiterTest, RetryAfterCoversTheWait) {
  RateLimiter limiter(0.1, 1);
  Clock::time_point t{};
  EXPECT_EQ(limiter.admit("a", t), 0);
  EXPECT_EQ(limiter.admit("a", t), 10);
}

TEST(RateLimiterTest, ClientsHaveTheirOwnBuckets) {
  RateLimiter limiter(1, 1);
  Clock::time_point t{};
  EXPECT_EQ(limiter.admit("a", t), 0);
  EXPECT_GT(limiter.admit("a", t), 0);
  EXPECT_EQ(limiter.admit("b", t), 0);
}

TEST(RateLimiterTest, ZeroRateAdmitsEverything) {
  RateLimiter limiter(0, 1);
  Clock::time_point t{};
  for (int i = 0; i < 100; ++i) EXPECT_EQ(limiter.admit("a", t), 0);
}

TEST(RateLimiterTest, IdleClientsAreForgottenWhenTheTableFills) {
  RateLimiter limiter(1, 2);
  Clock::time_point t{};
  for (std::size_t i = 0; i < RateLimiter::kMaxClients; ++i) limiter.admit(std::to_string(i), t);
  // Ten seconds at 1 per second refill every bucket to its burst of 2, so forgetting them loses
  // nothing.
  t += 10s;
  limiter.admit("new", t);
  EXPECT_EQ(limiter.clients(), 1u);
}

}  // namespace
}  // namespace corvane::service
