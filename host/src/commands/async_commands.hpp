#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/command_channel.hpp"

namespace corvane {

// Called once with the command's answer, on the main thread.
using CommandReply = std::function<void(CommandResult)>;

// What commands that answer later need from the window.
class CommandHost {
 public:
  virtual ~CommandHost() = default;
  // From any thread: runs the task on the main thread, tasks in the order they were posted.
  virtual void post(std::function<void()> task) = 0;
  // Main thread: hands the page an event {"channel", "payload"} (payload is JSON text).
  virtual void emit(std::string_view channel, const std::string& payload_json) = 0;
  // Main thread: asks the page to store what is pending, as on a close, then replaces the process
  // with `argv` (argv[0] is the program's path). `failed` is called when that cannot be done.
  virtual void restart(std::vector<std::string> argv, CommandReply failed) = 0;
};

// A command that answers through its reply, now or later. `args_json` is the message's "args".
using AsyncCommand = std::function<void(const std::string& args_json, CommandReply reply)>;

// Registers a command by name; main thread only, before the page can call it.
void register_async_command(std::string name, AsyncCommand command);
void unregister_async_command(const std::string& name);

// The window's entry for every message: registered commands answer through `reply` when they are
// done (the main loop goes on meanwhile); all others are answered at once by handle_command.
// Origin and message checks are the same for both.
void dispatch_command(std::string_view origin, std::string_view message_json, CommandReply reply);

}  // namespace corvane
