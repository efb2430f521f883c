/*
 * Answers three kinds of console GET request by fetching from another host and turning the result
 * into a Reply. Each handler checks its input or base address first, so a request it cannot serve
 * is answered without network traffic. The rest go through one blocking fetch, whose outcome picks
 * the reply: FetchFailed when no usable reply head came, ReadFailed when the body broke off or was
 * too large, Fetched otherwise. The handlers share only constants, so calls need no order.
 */
#include "endpoints/proxy_endpoints.hpp"

#include <nlohmann/json.hpp>
#include <string>

#include "net/http_client.hpp"
#include "server/text.hpp"
#include "server/url_text.hpp"

namespace corvane {

namespace {

using Outcome = HttpGetResult::Outcome;

// Ends with an open parenthesis; handle_device_page_proxy adds the failure text and the closing
// one.
constexpr std::string_view kDeviceUnreachable =
    "局域网设备连接失败，请确认设备 IP、网络连接和系统本地网络权限。(";
constexpr std::string_view kDashboardFetchFailed = "Dashboard 网络请求失败：";
constexpr std::string_view kDashboardReadFailed = R"({"ok":false,"error":"Dashboard 数据读取失败"})";
constexpr std::string_view kRemoteNotConfigured =
    "the remote service address is not configured (CORVANE_REMOTE_BASE)";

HttpGetResult fetch(std::string url, std::string_view accept, std::chrono::milliseconds timeout) {
  return http_get(HttpGet{
      .url = std::move(url), .headers = {"accept: " + std::string(accept)}, .timeout = timeout, .body_cap = kFetchBodyCap});
}

// Whether the body, blanks at both ends aside, is a JSON object's text (it is not parsed further).
bool looks_like_object(std::string_view body) {
  // Text that is not valid UTF-8 skips the Unicode trim and is searched byte by byte for its first
  // non-blank.
  if (valid_utf8(body)) return trim_unicode_space(body).starts_with('{');
  const std::size_t first = body.find_first_not_of(" \t\r\n\f\v");
  return first != std::string_view::npos && body[first] == '{';
}

}  // namespace

std::string dashboard_fetch_failure_json(std::string_view description) {
  nlohmann::ordered_json reply;
  reply["ok"] = false;
  reply["error"] = std::string(kDashboardFetchFailed) + std::string(description);
  // With the default error handler, dump throws on invalid UTF-8; replace substitutes U+FFFD, so a
  // failure text in any encoding still gives a reply.
  return reply.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Reply handle_device_page_proxy(std::string_view target, std::chrono::milliseconds timeout) {
  const auto url = query_value(target, "url");
  if (!url || !(url->starts_with("http://") || url->starts_with("https://"))) {
    return plain_reply(400, "Invalid target url");
  }
  HttpGetResult fetched = fetch(*url, "application/json,text/html,*/*", timeout);
  switch (fetched.outcome) {
    case Outcome::FetchFailed:
      // http_get reports a status of 300 or above as FetchFailed too, so a device's 404 ends up
      // here as "(HTTP 404)".
      return plain_reply(502, std::string(kDeviceUnreachable) + fetched.failure + ")");
    case Outcome::ReadFailed: return plain_reply(502, "Read failed");
    case Outcome::Fetched: break;
  }
  Reply reply;
  reply.status = 200;
  reply.content_type = fetched.content_type.value_or(std::string(kPlainText));
  reply.body = std::move(fetched.body);
  return reply;
}

Reply handle_brandmeister_device(std::string_view target, std::string_view api_base, std::chrono::milliseconds timeout) {
  std::string id;
  // Keeps the digits and drops the rest: "31-06a7" becomes "31067". The id can therefore go into
  // the JSON text and the URL path below without escaping.
  for (char c : query_value(target, "id").value_or("")) {
    if (c >= '0' && c <= '9') id += c;
  }
  if (id.empty()) return json_reply(400, R"({"ok":false,"error":"missing id"})");
  // An object left open on purpose: each 200 reply completes it with "null}" or with the fetched
  // body and a brace.
  const std::string head = R"({"ok":true,"id":")" + id + R"(","device":)";
  if (api_base.empty()) return json_reply(200, head + "null}");
  const HttpGetResult fetched = fetch(std::string(api_base) + "/v2/device/" + id, "application/json", timeout);
  // The API's own "no such device" is an answer the console keeps; a time-out or a broken
  // transfer is not, so it must not look like one.
  if (fetched.outcome == Outcome::FetchFailed && fetched.status == 404) return json_reply(200, head + "null}");
  if (fetched.outcome != Outcome::Fetched) {
    nlohmann::ordered_json failure;
    failure["ok"] = false;
    failure["error"] = "BrandMeister API: " + (fetched.failure.empty() ? std::string("no reply") : fetched.failure);
    return json_reply(502, failure.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
  }
  // The body is inserted as raw text, not parsed, so one starting with "[" or "<" becomes null
  // instead.
  if (!looks_like_object(fetched.body)) return json_reply(200, head + "null}");
  std::string body;
  // The extra byte is for the closing brace, so the appends need no second allocation.
  body.reserve(head.size() + fetched.body.size() + 1);
  body += head;
  body += fetched.body;
  body += '}';
  return json_reply(200, std::move(body));
}

Reply handle_last_heard(std::string_view target, std::string_view remote_base, std::chrono::milliseconds timeout) {
  if (remote_base.empty()) return json_reply(502, dashboard_fetch_failure_json(kRemoteNotConfigured));
  // The target is appended as received, path and query included.
  HttpGetResult fetched = fetch(std::string(remote_base) + std::string(target), "application/json", timeout);
  switch (fetched.outcome) {
    case Outcome::FetchFailed:
      return json_reply(502, dashboard_fetch_failure_json(fetched.failure));
    case Outcome::ReadFailed: return json_reply(502, std::string(kDashboardReadFailed));
    case Outcome::Fetched: break;
  }
  return json_reply(200, std::move(fetched.body));
}

}  // namespace corvane
