#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "commands/async_commands.hpp"
#include "update/trial.hpp"
#include "update/updater.hpp"

namespace corvane::update {

// The event channel of a download: {"event":"start","contentLength":n|null},
// {"event":"progress","chunkLength":n}, {"event":"finish"}.
inline constexpr const char* kProgressChannel = "update-progress";

// The window's update commands: "update.check", "update.downloadAndInstall" {handle},
// "update.restart" and "update.started" (the console has loaded: a healthy start, and the one-time
// notice of a rollback). Check and install run on threads of their own; their answers and events reach
// the page through the host's main thread, events before the answer.
class UpdateCommands {
 public:
  UpdateCommands(Updater& updater, CommandHost& host, StartConfirmation* confirmation = nullptr);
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
  void started(const std::string& args_json, CommandReply reply);

 private:
  template <typename Work>
  void run_in_background(Work work);

  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  Updater& updater_;
  CommandHost& host_;
  StartConfirmation* confirmation_;
  std::mutex mutex_;
  std::vector<Worker> workers_;
};

}  // namespace corvane::update
