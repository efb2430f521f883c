/*
 * Exercises the pool of threads that serves connections, using plain numbers instead of sockets. A
 * test takes a place and hands over a number; a pool thread then runs Served::serve, which records
 * the call and holds the connection open until the gate opens. The tests wait on counts rather
 * than sleeping, and compare thread ids to see whether a thread was used again.
 */
#include "server/connection_workers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "server/limits.hpp"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using Counts = ConnectionWorkers::Counts;

// Generous: only reached when something is wrong.
constexpr auto kPatience = 10s;

// What the workers were given: which token ran on which thread, and a gate that holds every
// connection open until the test lets it go.
class Served {
 public:
  // The run is recorded before the wait, so a test can see a connection while it is still held.
  // The gate stays open once opened, and later connections pass straight through. A negative
  // number throws only after running_ is lowered, which keeps the count right.
  void serve(int fd) {
    std::unique_lock lock(mutex_);
    runs_.push_back({fd, std::this_thread::get_id()});
    ++running_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_gate_; });
    --running_;
    changed_.notify_all();
    if (fd < 0) throw std::runtime_error("this connection fails");
  }

  void open_gate() {
    std::lock_guard lock(mutex_);
    open_gate_ = true;
    changed_.notify_all();
  }

  // Waits for exactly n connections inside serve at the same moment, which is dependable only
  // while the gate is shut. False means that the time ran out.
  bool wait_running(std::size_t n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] { return running_ == n; });
  }

  struct Run {
    int fd;
    std::thread::id thread;
  };
  // Returns a copy, so the caller can read it while workers go on adding.
  std::vector<Run> runs() {
    std::lock_guard lock(mutex_);
    return runs_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Run> runs_;
  std::size_t running_ = 0;
  bool open_gate_ = false;
};

class ConnectionWorkersTest : public testing::Test {
 protected:
  // The pool calls back into served_, a fixture member, which outlives the pool because each test
  // keeps its pool as a local variable.
  ConnectionWorkers make(std::chrono::milliseconds idle_wait, std::size_t cap = kMaxConnections) {
    return ConnectionWorkers([this](int fd) { served_.serve(fd); }, cap, idle_wait, kConnectionStackSize);
  }

  // The place comes first and the connection second, the order the pool expects. acquire blocks
  // while every place is taken.
  static void connect(ConnectionWorkers& workers, int fd) {
    workers.acquire();
    ASSERT_TRUE(workers.hand_over(fd));
  }

  // No open connection is not enough: a thread may have finished one without waiting for the next
  // yet. Requiring it to be idle too makes sure that the next connection can reuse it.
  static bool all_waiting(ConnectionWorkers& workers, std::size_t threads) {
    return workers.wait_until(
        [threads](const Counts& c) { return c.open == 0 && c.idle == threads && c.threads == threads; }, kPatience);
  }

  Served served_;
};

TEST_F(ConnectionWorkersTest, ConnectionHandedToAWaitingThreadIsServedThere) {
  served_.open_gate();
  ConnectionWorkers workers = make(kWorkerIdleWait);
  connect(workers, 11);
  // Without this wait the second connection could arrive while the first thread is still busy and
  // get a thread of its own.
  ASSERT_TRUE(all_waiting(workers, 1));
  connect(workers, 12);
  ASSERT_TRUE(workers.wait_until([](const Counts& c) { return c.open == 0; }, kPatience));

  const auto runs = served_.runs();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].fd, 11);
  EXPECT_EQ(runs[1].fd, 12);
  EXPECT_EQ(runs[1].thread, runs[0].thread);
  EXPECT_EQ(workers.counts().threads, 1u);
}

TEST_F(ConnectionWorkersTest, ThreadWaitingLongerThanItsWaitEnds) {
  served_.open_gate();
  ConnectionWorkers workers = make(20ms);
  connect(workers, 11);
  // The 20 ms wait given above has to pass without a new connection before the thread ends.
  ASSERT_TRUE(workers.wait_until([](const Counts& c) { return c.threads == 0; }, kPatience));
  EXPECT_EQ(workers.counts().idle, 0u);

  // With no thread left, the next connection gets a new one.
  connect(workers, 12);
  ASSERT_TRUE(workers.wait_until([](const Counts& c) { return c.open == 0; }, kPatience));
  EXPECT_EQ(served_.runs().size(), 2u);
}

TEST_F(ConnectionWorkersTest, ConnectionsAtOnceEachHaveAThreadUpToTheCapAndThoseThreadsServeTheNext) {
  ConnectionWorkers workers = make(kWorkerIdleWait);
  for (int fd = 0; fd < static_cast<int>(kMaxConnections); ++fd) connect(workers, 100 + fd);
  // Every one runs at the same time, so each has a thread of its own.
  ASSERT_TRUE(served_.wait_running(kMaxConnections));
  EXPECT_EQ(workers.counts().threads, kMaxConnections);
  // Every place is held behind the closed gate, so the attempt fails at once where acquire would
  // block.
  EXPECT_FALSE(workers.try_acquire());
  std::set<std::thread::id> threads;
  for (const auto& run : served_.runs()) threads.insert(run.thread);
  EXPECT_EQ(threads.size(), kMaxConnections);

  served_.open_gate();
  ASSERT_TRUE(all_waiting(workers, kMaxConnections));
  for (int fd = 0; fd < static_cast<int>(kMaxConnections); ++fd) connect(workers, 200 + fd);
  ASSERT_TRUE(all_waiting(workers, kMaxConnections));

  // The second round ran on the threads of the first; none was added.
  std::set<std::thread::id> second;
  const auto runs = served_.runs();
  ASSERT_EQ(runs.size(), 2 * kMaxConnections);
  // Runs are recorded in the order they start, and the first round was over before the second
  // began, so the second starts at index kMaxConnections.
  for (std::size_t i = kMaxConnections; i < runs.size(); ++i) second.insert(runs[i].thread);
  // A subset is enough, since a thread that finishes quickly may serve several connections of the
  // second round. std::includes needs sorted ranges, which the sets provide.
  EXPECT_TRUE(std::includes(threads.begin(), threads.end(), second.begin(), second.end()));
  EXPECT_EQ(workers.counts().threads, kMaxConnections);
}

TEST_F(ConnectionWorkersTest, FreedPlaceLetsTheNextConnectionIn) {
  ConnectionWorkers workers = make(kWorkerIdleWait, 2);
  connect(workers, 1);
  connect(workers, 2);
  EXPECT_FALSE(workers.try_acquire());

  // Both places are taken, so this connection may have to wait in acquire. It runs on its own
  // thread because the test's thread still has to open the gate; connecting from there would block
  // for good.
  std::thread listener([&] { connect(workers, 3); });
  served_.open_gate();
  listener.join();
  ASSERT_TRUE(all_waiting(workers, 2));
  EXPECT_EQ(served_.runs().size(), 3u);
}

TEST_F(ConnectionWorkersTest, ExceptionInOneConnectionLeavesItsThreadServing) {
  served_.open_gate();
  ConnectionWorkers workers = make(kWorkerIdleWait);
  // An exception that leaves a thread's function ends the whole process, so the pool has to catch
  // this one and keep the thread.
  connect(workers, -1);  // throws
  ASSERT_TRUE(all_waiting(workers, 1));
  connect(workers, 12);
  ASSERT_TRUE(all_waiting(workers, 1));

  const auto runs = served_.runs();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[1].fd, 12);
  EXPECT_EQ(runs[1].thread, runs[0].thread);
}

TEST_F(ConnectionWorkersTest, NoThreadLeavesTheConnectionAndItsPlaceToTheCaller) {
  // No stack this size can be mapped, so no thread starts.
  ConnectionWorkers workers([](int) { FAIL() << "served without a thread"; }, 4, kWorkerIdleWait,
                            std::numeric_limits<std::size_t>::max() / 2);
  workers.acquire();
  // A failed hand_over does not give the place back: one connection still counts as open with no
  // thread behind it, until the caller releases it.
  EXPECT_FALSE(workers.hand_over(7));
  EXPECT_EQ(workers.counts().threads, 0u);
  EXPECT_EQ(workers.counts().open, 1u);
  workers.release();
  EXPECT_EQ(workers.counts().open, 0u);
}

}  // namespace
}  // namespace corvane
