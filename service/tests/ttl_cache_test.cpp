// The dashboard cache: one making per key and period, however many callers ask at once.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <thread>

#include "dashboards/ttl_cache.hpp"

namespace corvane::service {
namespace {

using namespace std::chrono_literals;

// Time moves only when a test changes now. The function keeps a pointer to this object, so the
// clock is declared before the cache and outlives it.
struct FakeClock {
  Clock::time_point now{};
  TtlCache<int>::Now function() {
    return [this] { return now; };
  }
};

TEST(TtlCacheTest, KeepsAValueForItsPeriodThenMakesItAgain) {
  FakeClock clock;
  TtlCache<int> cache(5s, clock.function());
  int made = 0;
  auto make = [&] { return ++made; };
  EXPECT_EQ(cache.get("a", make), 1);
  // At 4999 ms the value is still kept; one more millisecond makes exactly 5 s, and that already
  // counts as expired.
  clock.now += 4999ms;
  EXPECT_EQ(cache.get("a", make), 1);
  clock.now += 1ms;
  EXPECT_EQ(cache.get("a", make), 2);
  EXPECT_EQ(made, 2);
}

TEST(TtlCacheTest, KeysAreSeparate) {
  FakeClock clock;
  TtlCache<std::string> cache(5s, clock.function());
  EXPECT_EQ(cache.get("a", [] { return std::string("A"); }), "A");
  EXPECT_EQ(cache.get("b", [] { return std::string("B"); }), "B");
  // Getting "changed" would mean that asking for "b" had displaced the value of "a".
  EXPECT_EQ(cache.get("a", [] { return std::string("changed"); }), "A");
}

TEST(TtlCacheTest, ThePeriodStartsWhenTheValueIsReady) {
  FakeClock clock;
  TtlCache<int> cache(5s, clock.function());
  int made = 0;
  cache.get("a", [&] {
    // The value is ready at 8 s and asked for again at 12 s. It is then 4 s old; counted from the
    // start of the fetch it would have expired.
    clock.now += 8s;  // a slow fetch
    return ++made;
  });
  clock.now += 4s;
  EXPECT_EQ(cache.get("a", [&] { return ++made; }), 1);
}

TEST(TtlCacheTest, CallersAskingWhileTheValueIsMadeShareIt) {
  TtlCache<int> cache(5s);
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  std::atomic<int> made{0};
  std::atomic<int> entered{0};
  auto make = [&] {
    ++made;
    std::unique_lock lock(m);
    // Holds the first making open, so the other callers find the value unfinished.
    cv.wait(lock, [&] { return release; });
    return 42;
  };
  std::vector<std::thread> callers;
  std::vector<int> results(8, 0);
  for (int i = 0; i < 8; ++i) {
    callers.emplace_back([&, i] {
      ++entered;
      results[static_cast<std::size_t>(i)] = cache.get("dashboard", make);
    });
  }
  // Let every caller arrive before the one fetch ends.
  while (entered < 8 || made < 1) std::this_thread::yield();
  {
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  for (auto& t : callers) t.join();
  EXPECT_EQ(made, 1);
  for (int r : results) EXPECT_EQ(r, 42);
}

TEST(TtlCacheTest, AFailedMakingIsNotKept) {
  FakeClock clock;
  TtlCache<int> cache(5s, clock.function());
  EXPECT_THROW(cache.get("a", []() -> int { throw std::runtime_error("boom"); }), std::runtime_error);
  // The clock has not moved, so a remembered failure would show up here.
  EXPECT_EQ(cache.get("a", [] { return 7; }), 7);
}

TEST(TtlCacheTest, StaysBoundedWhenManyKeysAreAsked) {
  FakeClock clock;
  TtlCache<int> cache(5s, clock.function());
  // No entry expires while the clock stands still, so the bound cannot rely on expiry.
  for (int i = 0; i < 2000; ++i) cache.get(std::to_string(i), [i] { return i; });
  EXPECT_LE(cache.size(), TtlCache<int>::kMaxEntries);
  clock.now += 6s;
  cache.get("fresh", [] { return 1; });
  // After the flood a new key must still be kept: 2 would mean it was made again.
  EXPECT_EQ(cache.get("fresh", [] { return 2; }), 1);
}

}  // namespace
}  // namespace corvane::service
