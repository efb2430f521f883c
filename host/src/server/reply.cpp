/*
 * Builds replies and writes the head that goes out before their bytes. The two makers fill a Reply
 * that owns its text and leaves the shared pointer null, while format_reply_head measures
 * whichever source bytes() picks, so the stated length fits both kinds.
 */
#include "server/reply.hpp"

#include "server/limits.hpp"

namespace corvane {

Reply plain_reply(int status, std::string_view text) {
  return Reply{status, std::string(kPlainText), std::string(text), nullptr, false};
}

Reply json_reply(int status, std::string body) { return Reply{status, std::string(kJson), std::move(body), nullptr, false}; }

// A new status needs its own case: 403 would go out as "403 Internal Server Error".
std::string_view reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 502: return "Bad Gateway";
    default: return "Internal Server Error";  // never produced; kept total for safety
  }
}

std::string format_reply_head(const Reply& reply) {
  const std::size_t length = reply.status == 204 ? 0 : reply.bytes().size();
  std::string head;
  head.reserve(320);
  head += "HTTP/1.1 ";
  head += std::to_string(reply.status);
  head += ' ';
  head += reason_phrase(reply.status);
  head += "\r\ncontent-type: ";
  head += reply.content_type;
  head += "\r\ncontent-length: ";
  head += std::to_string(length);
  head += "\r\naccess-control-allow-origin: ";
  // Fixed, whatever origin the request named, because a Reply carries nothing of the request.
  head += kConsoleOrigin;
  head += "\r\naccess-control-allow-methods: GET,POST,OPTIONS\r\n"
          "access-control-allow-headers: content-type\r\n";
  if (reply.fetched_content) {
    head += "content-security-policy: sandbox\r\n"
            "x-content-type-options: nosniff\r\n";
  }
  // The second line break is the empty line that ends the head, so headers must be added above.
  head += "connection: close\r\n\r\n";
  return head;
}

}  // namespace corvane
