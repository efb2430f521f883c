#include "server/local_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include "endpoints/local_file.hpp"
#include "endpoints/unavailable.hpp"
#include "server/limits.hpp"
#include "server/request_guard.hpp"
#include "server/request_reader.hpp"
#include "server/router.hpp"

namespace corvane {

namespace {

// After the reply, unread bytes of the client would turn our close into a reset that can destroy
// the reply in flight; read and drop them for a short while first.
constexpr auto kLingerTime = std::chrono::milliseconds(1000);
constexpr std::size_t kLingerBytes = 1 << 20;
constexpr auto kAcceptRetryPause = std::chrono::milliseconds(20);

void send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the client has gone; nothing else can be done
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

void write_reply(int fd, const Reply& reply) {
  send_all(fd, format_reply_head(reply));
  if (reply.status != 204) send_all(fd, reply.body);
}

void close_after_reply(int fd) {
  ::shutdown(fd, SHUT_WR);
  const auto deadline = std::chrono::steady_clock::now() + kLingerTime;
  std::array<char, 4096> sink{};
  std::size_t drained = 0;
  while (drained < kLingerBytes) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    const ssize_t n = ::recv(fd, sink.data(), sink.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    drained += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

[[noreturn]] void thread_start_failed(const char* what, const std::system_error& e) {
  std::fprintf(stderr, "failed to start the Corvane %s thread: %s\n", what, e.what());
  std::fflush(stderr);
  std::_Exit(EXIT_FAILURE);
}

}  // namespace

std::optional<Reply> handle_request(std::string_view head, std::string_view body, const ServerContext& context) {
  if (!request_allowed(head)) return std::nullopt;
  const RequestLine line = parse_request_line(head);
  switch (route(line.method, line.target)) {
    case Route::Preflight: return plain_reply(204, "");
    case Route::CheckinSave: return not_available_yet("/api/checkins");
    case Route::LocalFile: {
      // Without a window there is no dialog: the file goes to the fixed folder.
      SaveDialog* dialog = context.dialogs != nullptr ? context.dialogs->wait() : nullptr;
      return handle_local_file(body, context.home(), dialog);
    }
    case Route::DevicePageProxy: return not_available_yet("/mmdvm-proxy");
    case Route::BrandmeisterDevice: return not_available_yet("/api/brandmeister/device");
    case Route::LastHeard: return not_available_yet("The last-heard forwarding");
    case Route::StaticFile: return serve_static(context.web_root_places(), line.target);
    case Route::MethodNotAllowed: return plain_reply(405, "Method not allowed");
  }
  return plain_reply(405, "Method not allowed");
}

BindResult bind_listener() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {-1, std::strerror(errno)};
  // Lets a restarted copy bind while old connections linger in TIME_WAIT; a listening copy still
  // holds the address exclusively.
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(kListenPort);
  ::inet_pton(AF_INET, std::string(kListenAddress).c_str(), &addr.sin_addr);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, kListenBacklog) != 0) {
    const int err = errno;
    ::close(fd);
    return {-1, std::strerror(err)};
  }
  return {fd, {}};
}

void handle_connection(int fd, const ServerContext& context) {
  RequestReader reader;
  std::array<char, kReceiveChunk> chunk{};
  while (true) {
    const ssize_t n = ::recv(fd, chunk.data(), chunk.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return;
    }
    if (n == 0) {
      if (reader.empty()) {
        ::close(fd);
        return;
      }
      break;  // what arrived is the whole request
    }
    const auto state = reader.feed(std::string_view(chunk.data(), static_cast<std::size_t>(n)));
    if (state == RequestReader::State::Refused) {
      ::close(fd);
      return;
    }
    if (state == RequestReader::State::Complete) break;
  }
  const auto reply = handle_request(reader.head(), reader.body(), context);
  if (!reply) {
    ::close(fd);
    return;
  }
  write_reply(fd, *reply);
  close_after_reply(fd);
}

void start_listener_thread(int listener, const ServerContext& context) {
  try {
    std::thread([listener, &context] {
      while (true) {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
          // Errors are passed over; a short pause keeps a full descriptor table from spinning.
          if (errno != EINTR && errno != ECONNABORTED) std::this_thread::sleep_for(kAcceptRetryPause);
          continue;
        }
        try {
          std::thread(handle_connection, fd, std::cref(context)).detach();
        } catch (const std::system_error& e) {
          thread_start_failed("connection", e);
        }
      }
    }).detach();
  } catch (const std::system_error& e) {
    thread_start_failed("listener", e);
  }
}

}  // namespace corvane
