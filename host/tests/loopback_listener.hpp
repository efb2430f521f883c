#pragma once

// The listening side of the tests' small servers: a socket on 127.0.0.1 (any free port), one
// accept loop that hands every connection to the server, and a stop that ends every wait at once.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

namespace corvane::testing_support {

class LoopbackListener {
 public:
  explicit LoopbackListener(int backlog) {
    if (::pipe(stop_pipe_) != 0) throw std::runtime_error("pipe failed");
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = 0;
    ::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, backlog) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      close_all();
      throw std::runtime_error("the test server cannot listen on 127.0.0.1");
    }
    port_ = ntohs(addr.sin_port);
  }

  ~LoopbackListener() { close_all(); }
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  std::uint16_t port() const { return port_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Hands each accepted connection to `serve`, which owns it, until `stop()`.
  void accept_each(const std::function<void(int fd)>& serve) const {
    while (wait_for(fd_, POLLIN, -1)) {
      const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) serve(fd);
    }
  }

  // Waits for `fd` to be ready for `events` or the time to pass (true), or for `stop()` (false).
  // With a negative `fd` it only waits for the time or the stop.
  bool wait_for(int fd, short events, int timeout_ms) const {
    pollfd p[2] = {{stop_pipe_[0], POLLIN, 0}, {fd, events, 0}};
    const int n = ::poll(p, fd < 0 ? 1 : 2, timeout_ms);
    return n >= 0 && p[0].revents == 0;
  }

  // Ends the accept loop and every wait, now and later; safe from any thread.
  void stop() const {
    const char byte = 1;
    [[maybe_unused]] const auto n = ::write(stop_pipe_[1], &byte, 1);
  }

 private:
  void close_all() {
    for (int* fd : {&fd_, &stop_pipe_[0], &stop_pipe_[1]}) {
      if (*fd >= 0) ::close(*fd);
      *fd = -1;
    }
  }

  int fd_ = -1;
  int stop_pipe_[2] = {-1, -1};
  std::uint16_t port_ = 0;
};

}  // namespace corvane::testing_support
