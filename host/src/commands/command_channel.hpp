#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace corvane {

// The answer to one command from the page: a JSON value, or an error text.
struct CommandResult {
  bool ok = false;
  std::string value_json;  // when ok
  std::string error;       // when not
};

inline CommandResult command_refused(std::string text) { return CommandResult{false, {}, std::move(text)}; }

// Commands are answered only for pages of the console's origin, "http://127.0.0.1:37175";
// `origin` is the origin of the frame that sent the message. The message is a JSON object
// {"command": name, "args": ...}.
CommandResult handle_command(std::string_view origin, std::string_view message_json);

// "1.4.3" -> "V1.04.03", as the console shows the version.
std::string display_version(std::string_view version);

}  // namespace corvane
