/*
 * Turns a caller-supplied name into a plain-text 502 reply.
 */
#include "endpoints/unavailable.hpp"

#include <string>

namespace corvane {

Reply not_available_yet(std::string_view what) {
  return plain_reply(502, std::string(what) + " is not available yet in this version of Corvane");
}

}  // namespace corvane
