#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace corvane {

// How long a thread whose connection has ended waits for the next one before it ends. Starting a
// thread costs more than serving a cached file, so a burst of short connections reuses threads.
inline constexpr std::chrono::seconds kWorkerIdleWait{10};
// The name of each connection thread (at most 15 characters).
inline constexpr const char* kConnectionThreadName = "corvane-conn";

// Connections at most `cap` at once, each on a thread of its own, one connection per thread at a
// time. A thread whose connection has ended waits up to `idle_wait` for the next accepted one and
// then ends. Threads are detached: nothing waits for them, and waiting ones do not hold up the end
// of the process.
class ConnectionWorkers {
 public:
  // Runs on a worker thread and takes the descriptor over (closes it). An exception it lets out
  // ends that connection only.
  using Serve = std::function<void(int fd)>;

  struct Counts {
    std::size_t open = 0;     // places taken: connections handed over or being served
    std::size_t idle = 0;     // threads waiting for their next connection
    std::size_t threads = 0;  // threads alive, serving or waiting
  };

  ConnectionWorkers(Serve serve, std::size_t cap, std::chrono::milliseconds idle_wait, std::size_t stack_size);
  // Waiting threads end now; serving ones end after their connection.
  ~ConnectionWorkers();
  ConnectionWorkers(const ConnectionWorkers&) = delete;
  ConnectionWorkers& operator=(const ConnectionWorkers&) = delete;

  // Takes a place, waiting while `cap` connections are open.
  void acquire();
  // Takes a place when one is free now.
  bool try_acquire();
  // Gives back a place taken for a connection that was never handed over.
  void release();
  // Serves `fd` on a waiting thread, else on a new one; needs a place taken. False when no thread
  // could be started: the descriptor and the place stay the caller's.
  bool hand_over(int fd);

  Counts counts() const;
  // Waits until `done(counts())` holds; false when it did not within `timeout`.
  bool wait_until(const std::function<bool(const Counts&)>& done, std::chrono::milliseconds timeout) const;

 private:
  // Shared with the detached threads, which may outlive this object.
  struct State {
    Serve serve;
    std::size_t cap;
    std::chrono::milliseconds idle_wait;
    std::size_t stack_size;
    mutable std::mutex mutex;
    std::condition_variable work;             // a connection was handed over, or closing
    mutable std::condition_variable changed;  // counts changed
    std::vector<int> handed;                  // connections waiting for a thread already waiting
    Counts counts;
    bool closing = false;
  };
  struct ThreadStart;

  static void* thread_main(void* data);
  static void run(const std::shared_ptr<State>& state, int fd);
  bool start_thread(int fd);

  std::shared_ptr<State> state_;
};

}  // namespace corvane
