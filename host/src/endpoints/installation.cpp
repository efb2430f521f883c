/*
 * Returns the installation's console JSON as a 200 reply, without a failure path.
 */
#include "endpoints/installation.hpp"

namespace corvane {

Reply handle_installation(const Installation& installation) {
  return json_reply(200, installation_console_json(installation));
}

}  // namespace corvane
