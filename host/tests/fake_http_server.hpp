#pragma once

// A small HTTP server on 127.0.0.1 for tests of the host's outgoing fetches: every connection is
// answered by a scripted reply on a thread of its own, and every request head is recorded.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "loopback_listener.hpp"

namespace corvane::testing_support {

struct FakeRequest {
  std::string head;
  std::string method;
  std::string target;

  // The value of the first header of that name (any case), or empty.
  std::string header(std::string_view name) const {
    std::size_t pos = head.find("\r\n");
    while (pos != std::string::npos && pos + 2 < head.size()) {
      const std::size_t start = pos + 2;
      const std::size_t end = head.find("\r\n", start);
      const std::string line = head.substr(start, end - start);
      const std::size_t colon = line.find(':');
      if (colon == name.size() && strncasecmp(line.c_str(), std::string(name).c_str(), name.size()) == 0) {
        std::size_t v = colon + 1;
        while (v < line.size() && line[v] == ' ') ++v;
        return line.substr(v);
      }
      pos = end;
    }
    return {};
  }
};

struct FakeReply {
  std::chrono::milliseconds delay{0};  // before anything is sent
  std::string bytes;                   // sent as they are
  std::size_t filler_bytes = 0;        // then this many bytes of "x"
  bool stall = false;                  // then keep the connection open without sending, until the server stops

  // A complete reply with a content length.
  static FakeReply with(int status, std::string_view content_type, std::string_view body) {
    FakeReply r;
    r.bytes = "HTTP/1.1 " + std::to_string(status) + " Whatever\r\n";
    if (!content_type.empty()) r.bytes += "Content-Type: " + std::string(content_type) + "\r\n";
    r.bytes += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    r.bytes += body;
    return r;
  }
};

class FakeHttpServer {
 public:
  using Script = std::function<FakeReply(const FakeRequest&)>;

  explicit FakeHttpServer(Script script) : script_(std::move(script)) {
    acceptor_ = std::thread([this] {
      listener_.accept_each([this](int fd) {
        connections_.emplace_back([this, fd] {
          serve(fd);
          ::close(fd);
          ++finished_;
        });
      });
    });
  }

  ~FakeHttpServer() {
    listener_.stop();
    acceptor_.join();
    for (auto& t : connections_) t.join();
  }
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  std::uint16_t port() const { return listener_.port(); }
  std::string url(std::string_view path = "/") const { return listener_.origin() + std::string(path); }

  std::vector<FakeRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  // Connections whose reply has been sent in full (or given up).
  int finished() const { return finished_.load(); }

 private:
  // Waits for `fd` to be ready for `events`, or for the server to stop (false), or the time to pass.
  bool wait_for(int fd, short events, int timeout_ms) const { return listener_.wait_for(fd, events, timeout_ms); }

  void serve(int fd) {
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      if (!wait_for(fd, POLLIN, -1)) return;
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return;
      head.append(buf, static_cast<std::size_t>(n));
    }
    FakeRequest request;
    request.head = head.substr(0, head.find("\r\n\r\n"));
    const std::size_t sp1 = request.head.find(' ');
    const std::size_t sp2 = request.head.find(' ', sp1 + 1);
    request.method = request.head.substr(0, sp1);
    request.target = request.head.substr(sp1 + 1, sp2 - sp1 - 1);
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }
    const FakeReply reply = script_(request);
    if (reply.delay.count() > 0 && !wait_for(-1, 0, static_cast<int>(reply.delay.count()))) return;
    if (!send_all(fd, reply.bytes)) return;
    const std::string filler(64 * 1024, 'x');
    std::size_t left = reply.filler_bytes;
    while (left > 0) {
      const std::size_t n = std::min(left, filler.size());
      if (!send_all(fd, std::string_view(filler).substr(0, n))) return;
      left -= n;
    }
    if (reply.stall) wait_for(-1, 0, -1);
  }

  bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
      if (!wait_for(fd, POLLOUT, -1)) return false;
      const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  Script script_;
  LoopbackListener listener_{64};
  std::thread acceptor_;
  std::vector<std::thread> connections_;  // touched by the acceptor only, joined after it
  mutable std::mutex mutex_;
  std::vector<FakeRequest> requests_;
  std::atomic<int> finished_{0};
};

// An address on which nothing listens: a port just bound and released.
inline std::string refused_url(std::string_view path = "/") {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  ::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + std::string(path);
}

}  // namespace corvane::testing_support
