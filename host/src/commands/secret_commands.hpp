#pragma once

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "commands/async_commands.hpp"
#include "commands/command_channel.hpp"
#include "commands/secret_store.hpp"

namespace corvane {

// The longest value "secret.set" takes, in bytes of UTF-8.
inline constexpr std::size_t kSecretValueLimit = 4096;

// Answers "secret.get" (no arguments) -> {"value": text|null}, "secret.set" {"value": text} ->
// {"stored": true} (with "file": path when the key went to a file) and "secret.delete" (no arguments) -> {"deleted": true} from `store`; nothing
// for other names. Blocks while the store does.
std::optional<CommandResult> secret_command(SecretStore& store, std::string_view name, const nlohmann::json& args);

// The window's secret commands, for the console's origin only (the dispatch checks it). A Secret
// Service call blocks until the service answers, and with a locked keyring that means until the
// operator answers its unlock prompt, so the calls run on a thread of their own: the window goes on
// drawing and can still close meanwhile. One thread, so commands take effect in the order sent.
class SecretCommands {
 public:
  SecretCommands(SecretStore& store, CommandHost& host);
  // Waits for the command being run; commands still waiting are not run.
  ~SecretCommands();
  SecretCommands(const SecretCommands&) = delete;
  SecretCommands& operator=(const SecretCommands&) = delete;

  // Registers the commands with the window's dispatch (main thread).
  void register_commands();
  void unregister_commands();

 private:
  struct Job {
    std::string name;
    std::string args_json;
    CommandReply reply;
  };

  void run();

  SecretStore& store_;
  CommandHost& host_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  bool stopping_ = false;
  std::thread worker_;  // last: starts once the members above exist
};

}  // namespace corvane
