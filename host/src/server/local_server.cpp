#include "server/local_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "endpoints/checkin_save.hpp"
#include "endpoints/installation.hpp"
#include "endpoints/local_file.hpp"
#include "endpoints/proxy_endpoints.hpp"
#include "server/connection_workers.hpp"
#include "server/limits.hpp"
#include "server/request_guard.hpp"
#include "server/router.hpp"

namespace corvane {

namespace {

using Clock = std::chrono::steady_clock;

// After the reply, unread bytes of the client would turn our close into a reset that can destroy
// the reply in flight; read and drop them for a short while first.
constexpr auto kLingerTime = std::chrono::milliseconds(1000);
constexpr std::size_t kLingerBytes = 1 << 20;
constexpr auto kAcceptRetryPause = std::chrono::milliseconds(20);

BodyBudget& kept_bodies() {
  static BodyBudget budget(kKeptBodyBudget);
  return budget;
}

// Waits until the socket takes more bytes; false when it did not within the send time-out.
bool wait_writable(int fd) {
  while (true) {
    pollfd p{fd, POLLOUT, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kSendTimeout).count()));
    if (ready < 0 && errno == EINTR) continue;
    return ready > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL)) == 0;
  }
}

// Head and body leave in one call, so the body never waits for the acknowledgement of the head.
// Sends never block: a client that stops reading is given up after the send time-out.
void send_reply(int fd, std::string_view head, std::string_view body) {
  iovec parts[2] = {{const_cast<char*>(head.data()), head.size()}, {const_cast<char*>(body.data()), body.size()}};
  int first = 0;
  while (first < 2) {
    msghdr message{};
    message.msg_iov = parts + first;
    message.msg_iovlen = static_cast<std::size_t>(2 - first);
    const ssize_t n = ::sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!wait_writable(fd)) return;
      continue;
    }
    if (n <= 0) return;  // the client has gone; nothing else can be done
    auto left = static_cast<std::size_t>(n);
    while (first < 2 && left >= parts[first].iov_len) {
      left -= parts[first].iov_len;
      ++first;
    }
    if (first < 2) {
      parts[first].iov_base = static_cast<char*>(parts[first].iov_base) + left;
      parts[first].iov_len -= left;
    }
  }
}

void write_reply(int fd, const Reply& reply) {
  send_reply(fd, format_reply_head(reply), reply.status == 204 ? std::string_view() : reply.bytes());
}

void linger_before_close(int fd, char* sink, std::size_t sink_size) {
  ::shutdown(fd, SHUT_WR);
  const auto deadline = Clock::now() + kLingerTime;
  std::size_t drained = 0;
  while (drained < kLingerBytes) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    const ssize_t n = ::recv(fd, sink, sink_size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    drained += static_cast<std::size_t>(n);
  }
}

// Whether the client is still there while a handler waits: a reset, or an end of its sending side
// that it had not signalled before, means it gave up.
bool client_still_waiting(int fd, bool ended_sending) {
  pollfd p{fd, static_cast<short>(POLLIN | POLLRDHUP), 0};
  if (::poll(&p, 1, 0) <= 0) return true;
  if ((p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return false;
  return ended_sending || (p.revents & POLLRDHUP) == 0;
}

void read_and_answer(int fd, const ServerContext& context) {
  RequestReader reader(RequestReader::Limits{}, body_use_for_head, &kept_bodies());
  const std::unique_ptr<char[]> chunk(new char[kReceiveChunk]);
  const auto head_deadline = Clock::now() + kHeadTimeout;
  auto idle_deadline = Clock::now() + kIdleTimeout;
  bool peer_ended = false;
  while (true) {
    // Most requests are there already; only an empty socket is waited for, up to the deadline.
    const ssize_t n = ::recv(fd, chunk.get(), kReceiveChunk, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const auto deadline = reader.head_complete() ? idle_deadline : std::min(head_deadline, idle_deadline);
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return;  // too slow: closed without a reply
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) return;
      continue;
    }
    if (n < 0) return;
    if (n == 0) {
      if (reader.empty()) return;
      peer_ended = true;
      // What arrived is the whole request; a head never completed was never checked.
      if (!reader.head_complete() && body_use_for_head(reader.head()) == RequestReader::BodyUse::Refuse) return;
      if (!reader.head_complete() && raw_request_line(reader.head()).target.size() > kTargetCap) return;
      break;
    }
    idle_deadline = Clock::now() + kIdleTimeout;
    const auto state = reader.feed(std::string_view(chunk.get(), static_cast<std::size_t>(n)));
    if (state == RequestReader::State::Refused) return;
    if (state == RequestReader::State::Complete) break;
  }
  const auto reply = handle_request(reader.head(), reader.body(), context,
                                    [fd, peer_ended] { return client_still_waiting(fd, peer_ended); });
  if (!reply) return;
  write_reply(fd, *reply);
  linger_before_close(fd, chunk.get(), kReceiveChunk);
}

std::optional<Reply> answer(Route r, const RequestLine& line, std::string_view body, const ServerContext& context,
                            const ClientWaiting& client_waiting);

// Everything but static files: only the console's own scripts call these.
bool is_api_route(Route r) { return r != Route::StaticFile && r != Route::MethodNotAllowed; }

bool passes_fetched_content(Route r) {
  return r == Route::DevicePageProxy || r == Route::BrandmeisterDevice || r == Route::LastHeard;
}

// The foreign-origin refusal, plus the fetch metadata check for the API (static files stay navigable).
bool head_allowed(std::string_view head, Route r) {
  return request_allowed(head) && (!is_api_route(r) || fetch_metadata_allows_api(head));
}

}  // namespace

RequestReader::BodyUse body_use_for_head(std::string_view head) {
  const RawRequestLine line = raw_request_line(head);
  if (!head_allowed(head, route(line.method, line.target))) return RequestReader::BodyUse::Refuse;
  const bool save = line.method == "POST" && line.target == "/api/local-file";
  return save ? RequestReader::BodyUse::Keep : RequestReader::BodyUse::Discard;
}

std::optional<Reply> handle_request(std::string_view head, std::string_view body, const ServerContext& context,
                                    const ClientWaiting& client_waiting) {
  const RequestLine line = parse_request_line(head);
  const Route r = route(line.method, line.target);
  if (!head_allowed(head, r)) return std::nullopt;
  auto reply = answer(r, line, body, context, client_waiting);
  if (reply && passes_fetched_content(r)) reply->fetched_content = true;
  return reply;
}

namespace {

std::optional<Reply> answer(Route r, const RequestLine& line, std::string_view body, const ServerContext& context,
                            const ClientWaiting& client_waiting) {
  static const Installation built_in = built_in_installation();
  const Installation& installation = context.installation != nullptr ? *context.installation : built_in;
  switch (r) {
    case Route::Preflight: return plain_reply(204, "");
    case Route::CheckinSave: return handle_checkin_save();
    case Route::LocalFile: {
      // Without a window there is no dialog: the file goes to the fixed folder.
      SaveDialog* dialog = context.dialogs != nullptr ? context.dialogs->wait() : nullptr;
      return handle_local_file(body, context.home(), dialog, client_waiting, context.kept_files);
    }
    case Route::DevicePageProxy: return handle_device_page_proxy(line.target);
    case Route::BrandmeisterDevice: return handle_brandmeister_device(line.target, installation.brandmeister_api_base);
    case Route::LastHeard: return handle_last_heard(line.target, installation.remote_base);
    case Route::Installation: return handle_installation(installation);
    case Route::StaticFile:
      if (context.static_files == nullptr) return plain_reply(404, "Not found");
      return context.static_files->serve(line.target);
    case Route::MethodNotAllowed: return plain_reply(405, "Method not allowed");
  }
  return plain_reply(405, "Method not allowed");
}

}  // namespace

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

void handle_connection(int fd, const ServerContext& context) noexcept {
  // Whatever fails here (memory included) ends this connection only.
  try {
    read_and_answer(fd, context);
  } catch (...) {
  }
  ::close(fd);
}

void start_listener_thread(int listener, const ServerContext& context) {
  try {
    // Connections open at once, each on a thread of its own; threads left from earlier
    // connections take new ones. Kept by the listener thread, which never ends.
    auto workers = std::make_shared<ConnectionWorkers>([&context](int fd) { handle_connection(fd, context); },
                                                       kMaxConnections, kWorkerIdleWait, kConnectionStackSize);
    std::thread([listener, workers] {
      ConnectionWorkers& pool = *workers;
      while (true) {
        // At the limit, further clients wait in the backlog until a connection ends.
        pool.acquire();
        int fd = -1;
        while (fd < 0) {
          fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
          // Errors are passed over; a short pause keeps a full descriptor table from spinning.
          if (fd < 0 && errno != EINTR && errno != ECONNABORTED) std::this_thread::sleep_for(kAcceptRetryPause);
        }
        if (!pool.hand_over(fd)) {
          // No thread now (memory or the system's limit): this client goes, the server stays.
          ::close(fd);
          pool.release();
          std::this_thread::sleep_for(kAcceptRetryPause);
        }
      }
    }).detach();
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "failed to start the Corvane listener thread: %s\n", e.what());
    std::fflush(stderr);
    std::_Exit(EXIT_FAILURE);
  }
}

}  // namespace corvane
