#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace corvane {

inline constexpr std::string_view kPlainText = "text/plain; charset=utf-8";
inline constexpr std::string_view kJson = "application/json; charset=utf-8";

struct Reply {
  int status = 200;
  std::string content_type;
  std::string body;
  // A cached file's bytes, shared instead of copied into `body` for every request.
  std::shared_ptr<const std::string> shared_body;
  // Content fetched from elsewhere (a device's page, a service's answer): the head tells the
  // browser never to run it or guess its type, so it cannot act on the console's origin.
  bool fetched_content = false;

  std::string_view bytes() const { return shared_body ? std::string_view(*shared_body) : std::string_view(body); }
};

Reply plain_reply(int status, std::string_view text);
Reply json_reply(int status, std::string body);

std::string_view reason_phrase(int status);

// The fixed head; a 204 states a length of 0 and is sent without a body.
std::string format_reply_head(const Reply& reply);

}  // namespace corvane
