#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>

#include "util.hpp"

namespace corvane::service {

// Keeps each value for a few seconds after it was made, and makes each value once however many
// callers ask at the same time: the first caller makes it, the others wait for its result. So
// many consoles watching one reflector cost one fetch of its dashboard.
template <class Value>
class TtlCache {
 public:
  using Now = std::function<Clock::time_point()>;
  static constexpr std::size_t kMaxEntries = 512;

  TtlCache(Clock::duration keep, Now now = Clock::now) : keep_(keep), now_(std::move(now)) {}

  Value get(const std::string& key, const std::function<Value()>& make) {
    std::unique_lock lock(mutex_);
    const auto now = now_();
    if (auto it = entries_.find(key); it != entries_.end()) {
      if (!it->second.ready || now < it->second.expires) {
        auto future = it->second.value;
        lock.unlock();
        return future.get();
      }
      entries_.erase(it);
    }
    if (entries_.size() >= kMaxEntries) drop_expired(now);
    if (entries_.size() >= kMaxEntries || keep_ <= Clock::duration::zero()) {
      lock.unlock();
      return make();
    }
    std::promise<Value> promise;
    auto& entry = entries_[key];
    entry.value = promise.get_future().share();
    lock.unlock();

    Value made;
    try {
      made = make();
    } catch (...) {
      lock.lock();
      entries_.erase(key);
      lock.unlock();
      promise.set_exception(std::current_exception());
      throw;
    }
    promise.set_value(made);
    lock.lock();
    if (auto it = entries_.find(key); it != entries_.end()) {
      it->second.ready = true;
      it->second.expires = now_() + keep_;
    }
    return made;
  }

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
  }

 private:
  struct Entry {
    std::shared_future<Value> value;
    bool ready = false;
    Clock::time_point expires{};
  };

  void drop_expired(Clock::time_point now) {
    for (auto it = entries_.begin(); it != entries_.end();) {
      if (it->second.ready && now >= it->second.expires) it = entries_.erase(it);
      else ++it;
    }
  }

  Clock::duration keep_;
  Now now_;
  mutable std::mutex mutex_;
  std::map<std::string, Entry> entries_;
};

}  // namespace corvane::service
