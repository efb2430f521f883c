#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace corvane::service {

// Replies in the form the console reads: "ok" first, then the result members or "error".
// Member order is kept as written.
using Json = nlohmann::ordered_json;

struct Reply {
  int status = 200;
  Json body;
};

Reply ok_reply(Json members = Json::object());
Reply error_reply(int status, const std::string& error);

// Compact JSON text; invalid UTF-8 from outside pages is replaced, never thrown about.
std::string to_text(const Json& body);

// Errors shown to operators carry both languages, as the console's notices do.
std::string both(const std::string& zh, const std::string& en);

}  // namespace corvane::service
