#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "commands/async_commands.hpp"
#include "update/updater.hpp"

namespace corvane::update {

// The event channel of a download: {"event":"start","contentLength":n|null},
// {"event":"progress","chunkLength":n}, {"event":"finish"}.
inline constexpr const char* kProgressChannel = "update-progress";

// The window's update commands: "update.check", "update.downloadAndInstall" {handle} and
// "update.restart". Check and install run on threads of their own; their answers and events reach
// the page through the host's main thread, events before the answer.
class UpdateCommands {
 public:
  UpdateCommands(Updater& updater, CommandHost& host);
  // Waits for running checks and installs.
  ~UpdateCommands();
  UpdateCommands(const UpdateCommands&) = delete;
  UpdateCommands& operator=(const UpdateCommands&) = delete;

  // Registers the commands with the window's dispatch (main thread).
  void register_commands();
  void unregister_commands();

  void check(const std::string& args_json, CommandReply reply);
  void download_and_install(const std::string& args_json, CommandReply reply);
  void restart(const std::string& args_json, CommandReply reply);

 private:
  template <typename Work>
  void run_in_background(Work work);

  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  Updater& updater_;
  CommandHost& host_;
  std::mutex mutex_;
  std::vector<Worker> workers_;
};

}  // namespace corvane::update
