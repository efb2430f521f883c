/*
 * Wraps results and failures into Reply values, putting "ok" in before the rest because the
 * ordered object writes members in insertion order.
 */
#include "http/envelope.hpp"

namespace corvane::service {

Reply ok_reply(Json members) {
  Json body = Json::object();
  body["ok"] = true;
  // Anything but an object is dropped, which leaves {"ok":true} alone.
  if (members.is_object()) {
    for (auto& [key, value] : members.items()) body[key] = value;
  }
  return {200, std::move(body)};
}

Reply error_reply(int status, const std::string& error) {
  Json body = Json::object();
  body["ok"] = false;
  body["error"] = error;
  return {status, std::move(body)};
}

std::string to_text(const Json& body) {
  return body.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

std::string both(const std::string& zh, const std::string& en) { return zh + " / " + en; }

}  // namespace corvane::service
