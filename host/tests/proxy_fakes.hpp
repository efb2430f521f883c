#pragma once

// What the tests of the fetching endpoints share, in-process and through the real program: the
// replies' fixed texts, the console's parameter encoding and the fake peers' misbehaving replies.

#include <cctype>
#include <cstddef>
#include <string>
#include <string_view>

#include "fake_http_server.hpp"

namespace corvane::testing_support {

inline const std::string kPlain = "text/plain; charset=utf-8";
inline const std::string kJsonType = "application/json; charset=utf-8";
inline const std::string kUnreachable = "局域网设备连接失败，请确认设备 IP、网络连接和系统本地网络权限。(";

// The URL component encoding the console applies to a parameter value.
inline std::string percent_encoded(std::string_view text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

inline std::string proxy_target(std::string_view url) { return "/mmdvm-proxy?url=" + percent_encoded(url); }

// A peer that takes the request and never answers.
inline FakeReply stalled() {
  FakeReply r;
  r.stall = true;
  return r;
}

// A reply whose body ends before its content length.
inline FakeReply cut_short() {
  FakeReply r;
  r.bytes = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 100\r\n\r\n<html>";
  return r;
}

// A page of `body_bytes` with no content length, read until the peer closes.
inline FakeReply unbounded_page(std::size_t body_bytes) {
  FakeReply r;
  r.bytes = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n";
  r.filler_bytes = body_bytes;
  return r;
}

}  // namespace corvane::testing_support
