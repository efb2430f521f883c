/*
 * Answers the page's commands at once: a message passes the origin check, then the JSON shape
 * check, then the lookup by name, and the first of these to fail decides the refusal text.
 */
#include "commands/command_channel.hpp"

#include <nlohmann/json.hpp>

#include <vector>

#include "server/limits.hpp"

namespace corvane {

namespace {


CommandResult version_command() {
  const nlohmann::json value = {{"version", CORVANE_VERSION}, {"display", display_version(CORVANE_VERSION)}};
  return CommandResult{true, value.dump(), {}};
}

}  // namespace

std::string display_version(std::string_view version) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = version.find('.', start);
    // Without a further dot the piece runs to the end of the text, so even an empty version yields
    // one part and parts[0] below exists.
    parts.emplace_back(version.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  std::string text = "V" + parts[0];
  // Pads by length alone: "1.10.3" gives "V1.10.03". The first part is never padded.
  for (std::size_t i = 1; i < parts.size(); ++i) text += (parts[i].size() < 2 ? ".0" : ".") + parts[i];
  return text;
}

CommandResult handle_command(std::string_view origin, std::string_view message_json) {
  if (origin != kConsoleOrigin) return command_refused("command refused for this page's origin");
  const auto message = nlohmann::json::parse(message_json, nullptr, false);
  if (message.is_discarded() || !message.is_object()) return command_refused("invalid command message");
  const auto command = message.find("command");
  if (command == message.end() || !command->is_string()) return command_refused("invalid command message");
  const auto& name = command->get_ref<const std::string&>();
  if (name == "version") return version_command();
  return command_refused("unknown command: " + name);
}

}  // namespace corvane
