#pragma once

// Stands in for the window: the page's commands go through the real dispatch, and the answers the
// commands post come back on the thread that waits for them, as on the window's main loop.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "commands/async_commands.hpp"

namespace corvane::testing_support {

class PageLoop final : public CommandHost {
 public:
  using Answer = std::shared_ptr<std::optional<CommandResult>>;

  void post(std::function<void()> task) override {
    {
      std::lock_guard lock(mutex_);
      posted_.push_back(std::move(task));
    }
    ready_.notify_all();
  }
  void emit(std::string_view channel, const std::string&) override {
    ADD_FAILURE() << "no event was expected, got one on " << channel;
  }
  void restart(std::vector<std::string>, CommandReply failed) override {
    ADD_FAILURE() << "no restart was expected";
    failed(CommandResult{false, {}, "not in a test"});
  }

  // Sends without waiting; the answer fills in once the loop has run its task.
  Answer start(const std::string& origin, const std::string& message) {
    auto answer = std::make_shared<std::optional<CommandResult>>();
    dispatch_command(origin, message, [answer](CommandResult r) { *answer = std::move(r); });
    return answer;
  }

  // Runs posted tasks until `answer` is in; a failure after a minute, so a lost answer cannot hang.
  CommandResult wait(const Answer& answer) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!answer->has_value()) {
      std::function<void()> task;
      {
        std::unique_lock lock(mutex_);
        if (!ready_.wait_until(lock, deadline, [&] { return !posted_.empty(); })) {
          ADD_FAILURE() << "the command never answered";
          return CommandResult{false, {}, "no answer"};
        }
        task = std::move(posted_.front());
        posted_.pop_front();
      }
      task();
    }
    return **answer;
  }

  CommandResult send(const std::string& origin, const std::string& message) { return wait(start(origin, message)); }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> posted_;
};

}  // namespace corvane::testing_support
