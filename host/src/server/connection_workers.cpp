#include "server/connection_workers.hpp"

#include <pthread.h>

#include <new>
#include <utility>

namespace corvane {

struct ConnectionWorkers::ThreadStart {
  std::shared_ptr<State> state;
  int fd;
};

ConnectionWorkers::ConnectionWorkers(Serve serve, std::size_t cap, std::chrono::milliseconds idle_wait,
                                     std::size_t stack_size)
    : state_(std::make_shared<State>()) {
  state_->serve = std::move(serve);
  state_->cap = cap;
  state_->idle_wait = idle_wait;
  state_->stack_size = stack_size;
  // Never more connections wait for a thread than threads wait, and never more threads than places.
  state_->handed.reserve(cap);
}

ConnectionWorkers::~ConnectionWorkers() {
  {
    std::lock_guard lock(state_->mutex);
    state_->closing = true;
  }
  state_->work.notify_all();
}

void ConnectionWorkers::acquire() {
  std::unique_lock lock(state_->mutex);
  state_->changed.wait(lock, [this] { return state_->counts.open < state_->cap; });
  ++state_->counts.open;
}

bool ConnectionWorkers::try_acquire() {
  std::lock_guard lock(state_->mutex);
  if (state_->counts.open >= state_->cap) return false;
  ++state_->counts.open;
  return true;
}

void ConnectionWorkers::release() {
  {
    std::lock_guard lock(state_->mutex);
    --state_->counts.open;
  }
  state_->changed.notify_all();
}

bool ConnectionWorkers::hand_over(int fd) {
  {
    std::unique_lock lock(state_->mutex);
    // A waiting thread not yet promised a connection takes this one.
    if (state_->counts.idle > state_->handed.size()) {
      try {
        state_->handed.push_back(fd);
        lock.unlock();
        state_->work.notify_one();
        return true;
      } catch (const std::bad_alloc&) {
        // Only past the reserved size; a thread of its own still serves it.
      }
    }
    ++state_->counts.threads;
  }
  if (start_thread(fd)) return true;
  {
    std::lock_guard lock(state_->mutex);
    --state_->counts.threads;
  }
  state_->changed.notify_all();
  return false;
}

ConnectionWorkers::Counts ConnectionWorkers::counts() const {
  std::lock_guard lock(state_->mutex);
  return state_->counts;
}

bool ConnectionWorkers::wait_until(const std::function<bool(const Counts&)>& done,
                                   std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, timeout, [&] { return done(state_->counts); });
}

bool ConnectionWorkers::start_thread(int fd) {
  pthread_attr_t attr;
  if (::pthread_attr_init(&attr) != 0) return false;
  ::pthread_attr_setstacksize(&attr, state_->stack_size);
  ::pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  auto* start = new (std::nothrow) ThreadStart{state_, fd};
  pthread_t thread;
  const bool started = start != nullptr && ::pthread_create(&thread, &attr, thread_main, start) == 0;
  ::pthread_attr_destroy(&attr);
  if (!started) delete start;
  return started;
}

void* ConnectionWorkers::thread_main(void* data) {
  const std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(data));
  // Told apart from the libraries' threads in ps, top and gdb.
  ::pthread_setname_np(::pthread_self(), kConnectionThreadName);
  try {
    run(start->state, start->fd);
  } catch (...) {
    // Nothing may leave a thread's first function: it would end the process.
  }
  return nullptr;
}

void ConnectionWorkers::run(const std::shared_ptr<State>& state, int fd) {
  State& s = *state;
  while (true) {
    try {
      s.serve(fd);
    } catch (...) {
      // That connection is over; the thread serves the next.
    }
    std::unique_lock lock(s.mutex);
    --s.counts.open;
    ++s.counts.idle;
    s.changed.notify_all();
    // Only a hand-over or the end of the pool wakes it: no polling while idle.
    s.work.wait_for(lock, s.idle_wait, [&s] { return !s.handed.empty() || s.closing; });
    --s.counts.idle;
    if (s.handed.empty()) {
      --s.counts.threads;
      s.changed.notify_all();
      return;
    }
    fd = s.handed.back();
    s.handed.pop_back();
    s.changed.notify_all();
  }
}

}  // namespace corvane
