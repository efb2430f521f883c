/*
 * Sends each message down one of two paths: a registered command gets the reply to call when it is
 * done, and everything else gets the immediate result of handle_command. Both paths share one
 * registry, looked up by the message's command name.
 */
#include "commands/async_commands.hpp"

#include <nlohmann/json.hpp>

#include <map>

#include "server/limits.hpp"

namespace corvane {

namespace {

// Main thread only, like the messages that use it.
std::map<std::string, AsyncCommand, std::less<>>& registry() {
  static std::map<std::string, AsyncCommand, std::less<>> commands;
  return commands;
}

}  // namespace

void register_async_command(std::string name, AsyncCommand command) { registry()[std::move(name)] = std::move(command); }

void unregister_async_command(const std::string& name) { registry().erase(name); }

void dispatch_command(std::string_view origin, std::string_view message_json, CommandReply reply) {
  // Other origins and malformed messages skip the lookup and fall through, so every refusal comes
  // from handle_command.
  if (origin == kConsoleOrigin) {
    const auto message = nlohmann::json::parse(message_json, nullptr, false);
    const auto command = message.is_object() ? message.find("command") : message.end();
    if (message.is_object() && command != message.end() && command->is_string()) {
      const auto found = registry().find(command->get_ref<const std::string&>());
      if (found != registry().end()) {
        const auto args = message.find("args");
        // Missing arguments become the text "null". The reply is moved away here, so nothing may
        // use it afterwards.
        found->second(args == message.end() ? std::string("null") : args->dump(), std::move(reply));
        return;
      }
    }
  }
  reply(handle_command(origin, message_json));
}

}  // namespace corvane
