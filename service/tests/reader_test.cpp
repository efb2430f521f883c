// The dashboard reader with a fake fetcher: caching per address, failures, and the limit on
// dashboards read at the same time.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <thread>

#include "dashboards/reader.hpp"
#include "test_support.hpp"

namespace corvane::service {
namespace {

using namespace std::chrono_literals;
using testing_support::fixture;

// These tests run the dashboard reader against a fake fetcher that returns canned pages chosen by
// a word in the address. The fetcher counts its calls and can hold callers inside fetch on a
// condition variable until release is called. Fixture joins it to a reader whose clock is a plain
// variable, so a test ages the cache without sleeping. The tests then compare the number of
// fetches with the number of requests and check the status and body of each reply.
class FakeFetcher : public DashboardFetcher {
 public:
  FakeFetcher() : DashboardFetcher(AddressPolicy::from_list({}), 1) {}

  FetchResult fetch(const std::string& url) const override {
    ++fetches;
    {
      // The block ends the lock before the page is chosen, so fixture files are read outside the
      // mutex.
      std::unique_lock lock(mutex);
      ++waiting;
      // Held fetches and wait_for_waiting share this condition variable with different predicates,
      // so a single notify could wake the wrong one.
      changed.notify_all();
      changed.wait(lock, [&] { return !hold; });
      --waiting;
    }
    if (url.find("broken") != std::string::npos) return {{}, FetchFailure{502, "Dashboard 网络请求失败：HTTP 500"}};
    if (url.find("xlx") != std::string::npos) return {fixture("xlx.html"), std::nullopt};
    // This fetch succeeds with a page that has no table, so the failure has to come from the
    // reader.
    if (url.find("empty") != std::string::npos) return {"<html><body>maintenance</body></html>", std::nullopt};
    return {fixture("ysfreflector.html"), std::nullopt};
  }

  void release() {
    std::lock_guard lock(mutex);
    hold = false;
    changed.notify_all();
  }

  void wait_for_waiting(int n) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return waiting >= n; });
  }

  mutable std::atomic<int> fetches{0};
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  mutable int waiting = 0;
  bool hold = false;
};

struct Fixture {
  // Declared before reader, which is initialised from it.
  std::shared_ptr<FakeFetcher> fetcher = std::make_shared<FakeFetcher>();
  Clock::time_point now{};
  // Long enough for sixteen pages let go at once to take the four parse slots in turn on a busy
  // machine under the sanitizers; the one request beyond the limit waits this long for its 503.
  DashboardReader reader{fetcher, 5s, 2s, [this] { return now; }};
};

TEST(DashboardReaderTest, EachAddressIsFetchedOncePerPeriod) {
  Fixture f;
  EXPECT_EQ(f.reader.ysf("http://ysf.example.org/").body["rows"].size(), 4u);
  EXPECT_EQ(f.reader.ysf("http://ysf.example.org/#lh").body["rows"].size(), 4u);
  EXPECT_EQ(f.fetcher->fetches, 1);
  f.reader.ysf("http://other.example.org/");
  EXPECT_EQ(f.fetcher->fetches, 2);
  // An age of exactly 5 s is already enough for a new fetch.
  f.now += 5s;
  f.reader.ysf("http://ysf.example.org/");
  EXPECT_EQ(f.fetcher->fetches, 3);
}

TEST(DashboardReaderTest, OneXlxFetchServesEveryModule) {
  Fixture f;
  const Reply c = f.reader.dstar("http://xlx.example.org/", "C");
  const Reply e = f.reader.dstar("http://xlx.example.org/", "e");
  EXPECT_EQ(c.body["rows"].size(), 2u);
  EXPECT_EQ(e.body["rows"].size(), 1u);
  EXPECT_EQ(f.fetcher->fetches, 1);
}

TEST(DashboardReaderTest, FailuresAreEnvelopesWithTheirStatus) {
  Fixture f;
  Reply r = f.reader.ysf("http://broken.example.org/");
  EXPECT_EQ(r.status, 502);
  EXPECT_EQ(r.body["ok"], false);
  EXPECT_EQ(r.body["error"], "Dashboard 网络请求失败：HTTP 500");
  r = f.reader.ysf("http://empty.example.org/");
  EXPECT_EQ(r.status, 502);
  EXPECT_NE(r.body["error"].get<std::string>().find("No last-heard table"), std::string::npos);
  r = f.reader.ysf("mailto:x@example.org");
  EXPECT_EQ(r.status, 400);
  // The mailto address was refused before it reached the fetcher, so the count stays at the two
  // http addresses.
  EXPECT_EQ(f.fetcher->fetches, 2);
}

TEST(DashboardReaderTest, BeyondTheConcurrentFetchesARequestGivesUpWithBusy) {
  Fixture f;
  f.fetcher->hold = true;
  std::vector<std::thread> readers;
  // Sized up front: each thread writes its own element, and the vector does not move meanwhile.
  std::vector<int> statuses(DashboardReader::kConcurrentFetches, 0);
  for (int i = 0; i < DashboardReader::kConcurrentFetches; ++i) {
    readers.emplace_back([&, i] {
      statuses[static_cast<std::size_t>(i)] = f.reader.ysf("http://ysf" + std::to_string(i) + ".example.org/").status;
    });
  }
  // Without this wait the extra request could find a free slot and be answered.
  f.fetcher->wait_for_waiting(DashboardReader::kConcurrentFetches);
  const Reply busy = f.reader.ysf("http://one-more.example.org/");
  EXPECT_EQ(busy.status, 503);
  EXPECT_NE(busy.body["error"].get<std::string>().find("Too many dashboards"), std::string::npos);
  f.fetcher->release();
  for (auto& t : readers) t.join();
  for (int s : statuses) EXPECT_EQ(s, 200);
  EXPECT_EQ(f.fetcher->fetches, DashboardReader::kConcurrentFetches);
  // Being busy is not remembered: the next ask reads the dashboard.
  EXPECT_EQ(f.reader.ysf("http://one-more.example.org/").status, 200);
}

}  // namespace
}  // namespace corvane::service
