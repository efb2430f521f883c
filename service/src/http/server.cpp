#include "http/server.hpp"

#include "api/live.hpp"

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

namespace corvane::service {

namespace {

constexpr time_t kKeepAliveSeconds = 30;
constexpr std::size_t kKeepAliveRequests = 1000;
constexpr time_t kReadTimeoutSeconds = 15;
constexpr time_t kWriteTimeoutSeconds = 15;
constexpr auto kHeadLimit = std::chrono::seconds(10);
constexpr auto kStopCheck = std::chrono::milliseconds(200);
constexpr std::size_t kMaxWaitingConnections = 1024;

// When the connection was accepted, for the worker that serves it; and whether it is to be
// turned away because every thread is busy and the queue is full.
thread_local Clock::time_point t_accepted_at;
thread_local bool t_turn_away = false;
thread_local Clock::time_point t_request_started;
// Set when a reply says "Connection: close" (a refusal before the body was read).
thread_local bool t_close_after = false;
// The peer's address, for the access line of a request whose head could not be read.
thread_local std::string t_peer;

int millis_until(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

bool wait_for(socket_t sock, short events, int timeout_ms) {
  pollfd p{sock, events, 0};
  for (;;) {
    const int rc = ::poll(&p, 1, timeout_ms);
    if (rc < 0 && errno == EINTR) continue;
    return rc > 0;
  }
}

// The connection as httplib reads it, with one deadline for the whole request head: a client
// that sends its head a byte at a time cannot hold a thread longer than that.
class ConnectionStream final : public httplib::Stream {
 public:
  explicit ConnectionStream(socket_t sock) : sock_(sock) {}

  void begin_request(Clock::time_point head_deadline) {
    head_deadline_ = head_deadline;
    in_head_ = true;
    at_line_start_ = false;
  }
  bool buffered() const { return pos_ < len_; }
  // A read failed or ran out of time: whatever httplib answered, the connection is done.
  bool failed() const { return failed_; }

  bool is_readable() const override {
    return buffered() || wait_for(sock_, POLLIN, in_head_ ? std::min(millis_until(head_deadline_), read_ms()) : read_ms());
  }
  bool is_writable() const override { return wait_for(sock_, POLLOUT, static_cast<int>(kWriteTimeoutSeconds * 1000)); }

  ssize_t read(char* ptr, size_t size) override {
    if (!buffered()) {
      const int timeout = in_head_ ? std::min(millis_until(head_deadline_), read_ms()) : read_ms();
      // Past the deadline what has already arrived is still read: a whole head that waited in
      // the queue is served; a partial one runs dry and fails.
      if (!wait_for(sock_, POLLIN, std::max(timeout, 0))) {
        failed_ = true;
        return -1;
      }
      ssize_t n;
      do n = ::recv(sock_, buffer_, sizeof buffer_, 0);
      while (n < 0 && errno == EINTR);
      if (n <= 0) {
        failed_ = true;
        return n < 0 ? -1 : 0;
      }
      pos_ = 0;
      len_ = static_cast<std::size_t>(n);
    }
    const std::size_t n = std::min(size, len_ - pos_);
    std::memcpy(ptr, buffer_ + pos_, n);
    if (in_head_) {
      // The head ends with an empty line; the body has only the read time-out.
      for (std::size_t i = 0; i < n && in_head_; ++i) {
        const char c = buffer_[pos_ + i];
        if (c == '\n') {
          if (at_line_start_) in_head_ = false;
          at_line_start_ = true;
        } else if (c != '\r') {
          at_line_start_ = false;
        }
      }
    }
    pos_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    ssize_t n;
    do n = ::send(sock_, ptr, size, MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    return n;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { address(true, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { address(false, ip, port); }
  socket_t socket() const override { return sock_; }

 private:
  static int read_ms() { return static_cast<int>(kReadTimeoutSeconds * 1000); }

  void address(bool peer, std::string& ip, int& port) const {
    sockaddr_storage addr{};
    socklen_t length = sizeof addr;
    const int rc = peer ? ::getpeername(sock_, reinterpret_cast<sockaddr*>(&addr), &length)
                        : ::getsockname(sock_, reinterpret_cast<sockaddr*>(&addr), &length);
    if (rc != 0) return;
    char text[INET6_ADDRSTRLEN] = {};
    if (addr.ss_family == AF_INET) {
      const auto* a = reinterpret_cast<const sockaddr_in*>(&addr);
      ::inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
      port = ntohs(a->sin_port);
    } else if (addr.ss_family == AF_INET6) {
      const auto* a = reinterpret_cast<const sockaddr_in6*>(&addr);
      ::inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
      port = ntohs(a->sin6_port);
    }
    ip = text;
  }

  socket_t sock_;
  char buffer_[4096];
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  Clock::time_point head_deadline_{};
  bool in_head_ = false;
  bool at_line_start_ = false;
  bool failed_ = false;
};

// Request threads with a bounded queue of accepted connections: beyond it a connection is
// answered 503 at once instead of waiting without end.
class BoundedPool final : public httplib::TaskQueue {
 public:
  BoundedPool(std::size_t threads, std::size_t max_waiting) : max_waiting_(max_waiting) {
    for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
  }

  void enqueue(std::function<void()> fn) override {
    {
      std::lock_guard lock(mutex_);
      if (!stopping_ && jobs_.size() < max_waiting_) {
        jobs_.push_back({std::move(fn), Clock::now()});
        ready_.notify_one();
        return;
      }
    }
    t_turn_away = true;
    fn();
    t_turn_away = false;
  }

  void shutdown() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    ready_.notify_all();
    for (auto& t : threads_) t.join();
  }

 private:
  struct Job {
    std::function<void()> fn;
    Clock::time_point accepted;
  };

  void work() {
    for (;;) {
      Job job;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      t_accepted_at = job.accepted;
      job.fn();
    }
  }

  std::size_t max_waiting_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Job> jobs_;
  std::vector<std::thread> threads_;
  bool stopping_ = false;
};

}  // namespace

// httplib listens with a backlog of 5, built into the system's library: fifty consoles connecting
// at once overflow it and some lose their first request. Listening again on the bound socket
// raises the backlog. Connections are served here rather than by httplib's own loop, so that the
// request head has a deadline and an idle keep-alive connection is closed.
class ListeningServer : public httplib::Server {
 public:
  // The kernel may cap this at its own limit, such as net.core.somaxconn on Linux.
  static constexpr int kBacklog = 1024;
  void widen_backlog() {
    if (svr_sock_ != INVALID_SOCKET) ::listen(svr_sock_, kBacklog);
  }

  // httplib counts itself running until its request threads have ended, so the idle keep-alive
  // connections they wait on must learn of the stop from this flag, or each holds it up to 30 s.
  void ask_to_stop() {
    stop_asked_ = true;
    stop();
  }

 private:
  bool process_and_close_socket(socket_t sock) override {
    if (t_turn_away) {
      static const std::string body = to_text(
          error_reply(503, both("服务繁忙，请稍后重试", "The service is busy. Try again shortly.")).body);
      const std::string reply = "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json; charset=utf-8\r\n"
                                "Retry-After: 5\r\nConnection: close\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body;
      (void)::send(sock, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      close_socket(sock);
      return false;
    }
    ConnectionStream stream(sock);
    bool served = false;
    for (std::size_t left = kKeepAliveRequests; left > 0; --left) {
      Clock::time_point deadline;
      if (left == kKeepAliveRequests) {
        // The first head is due within the limit from the accept, time in the queue included.
        deadline = t_accepted_at + kHeadLimit;
      } else {
        if (!stream.buffered() && !idle_wait(sock)) break;
        deadline = Clock::now() + kHeadLimit;
      }
      stream.begin_request(deadline);
      t_request_started = Clock::now();
      t_close_after = false;
      bool closed = false;
      std::string ip;
      int port = 0;
      stream.get_remote_ip_and_port(ip, port);
      t_peer = ip;
      served = process_request(stream, left == 1 || stop_asked_, closed, [&](httplib::Request& req) {
        req.remote_addr = ip;
        req.remote_port = port;
      });
      if (!served || closed || t_close_after || stream.failed()) break;
    }
    close_socket(sock);
    return served;
  }

  // Waits for the next request of a keep-alive connection; false when it stays idle too long or
  // the server stops.
  bool idle_wait(socket_t sock) const {
    const auto until = Clock::now() + std::chrono::seconds(kKeepAliveSeconds);
    while (!stop_asked_) {
      const auto slice = std::min(millis_until(until), static_cast<int>(kStopCheck.count()));
      if (slice <= 0) return false;
      if (wait_for(sock, POLLIN, slice)) return true;
    }
    return false;
  }

  static void close_socket(socket_t sock) {
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
  }

  std::atomic<bool> stop_asked_{false};
};

namespace {

constexpr std::size_t kMaxManifestBytes = 1024 * 1024;
constexpr std::size_t kSmallBodyBytes = 16 * 1024;

// Sent in answer to preflight requests. A browser will not send a cross-origin request with a
// custom header missing from this list, so a header newly read through headers_of has to be added
// here.
const char* kAllowedHeaders =
    "content-type, x-ham-profile-key, x-ham-callsign, x-ham-crac-certificate, x-ham-registration-qth, "
    "x-ham-registration-repeater, x-ham-profile-code";

void send(httplib::Response& res, const Reply& reply) {
  res.status = reply.status;
  res.set_header("Cache-Control", "no-store");
  res.set_content(to_text(reply.body), "application/json; charset=utf-8");
}

// The result is the rate limiter's key. With forwarding trusted, "a, b" gives "b"; an absent
// header or an empty last entry falls back to the peer's own address.
std::string client_of(const httplib::Request& req, bool trust_forwarded) {
  if (trust_forwarded) {
    // The proxy appends the address it saw; earlier entries are the client's own claims.
    const std::string forwarded = req.get_header_value("X-Forwarded-For");
    if (!forwarded.empty()) {
      const auto comma = forwarded.rfind(',');
      const std::string last = trim(comma == std::string::npos ? forwarded : forwarded.substr(comma + 1));
      if (!last.empty()) return last;
    }
  }
  return req.remote_addr;
}

// The rate limit's bucket for an address: IPv6 clients are counted per /64, which one home or
// one provider's customer normally holds whole; IPv4-mapped addresses count as IPv4.
std::string address_bucket(const std::string& address) {
  in6_addr v6{};
  if (address.find(':') == std::string::npos || ::inet_pton(AF_INET6, address.c_str(), &v6) != 1) return address;
  if (IN6_IS_ADDR_V4MAPPED(&v6)) {
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &v6.s6_addr[12], text, sizeof text);
    return text;
  }
  std::memset(&v6.s6_addr[8], 0, 8);
  char text[INET6_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET6, &v6, text, sizeof text);
  return std::string(text) + "/64";
}

bool is_json_type(const std::string& content_type) {
  std::string media = lower_ascii(trim(content_type.substr(0, content_type.find(';'))));
  return media == "application/json";
}

// Route patterns are regular expressions; the paths are meant literally.
std::string exact(const std::string& path) {
  // "/desktop-latest.json" becomes "/desktop-latest\.json"; unescaped, the dot would match any
  // character.
  std::string out;
  for (char c : path) {
    if (c == '.' || c == '+' || c == '*' || c == '?' || c == '(' || c == ')' || c == '[' || c == ']' ||
        c == '{' || c == '}' || c == '^' || c == '$' || c == '|' || c == '\\') {
      out += '\\';
    }
    out += c;
  }
  return out;
}

}  // namespace

Reply manifest_reply(const std::string& folder, const std::string& relative_path, bool absent_means_no_update) {
  namespace fs = std::filesystem;
  const fs::path path = fs::path(folder) / relative_path;
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) {
    if (absent_means_no_update) return {204, Json()};
    // Nothing published: a version that is never newer, so a manual check says the program is
    // up to date rather than that the check failed.
    Json none = Json::object();
    none["version"] = "0.0.0";
    none["displayVersion"] = "";
    none["downloadPage"] = "";
    none["published"] = false;
    return {200, std::move(none)};
  }
  const auto size = fs::file_size(path, ec);
  std::ifstream in(path, std::ios::binary);
  if (ec || size > kMaxManifestBytes || !in) {
    std::cerr << "corvane-service: cannot read manifest " << path << std::endl;
    return error_reply(500, both("版本信息无法读取", "The release manifest cannot be read."));
  }
  std::ostringstream text;
  text << in.rdbuf();
  Json manifest = Json::parse(text.str(), nullptr, false);
  if (manifest.is_discarded() || !manifest.is_object()) {
    std::cerr << "corvane-service: manifest " << path << " is not a JSON object" << std::endl;
    return error_reply(500, both("版本信息格式错误", "The release manifest is not valid JSON."));
  }
  return {200, std::move(manifest)};
}

ServiceServer::ServiceServer(const Settings& settings, Api& api, DashboardReader& dashboards)
    : settings_(settings),
      api_(api),
      dashboards_(dashboards),
      limiter_(settings.rate_per_second, settings.rate_burst),
      server_(std::make_unique<ListeningServer>()) {
  const std::size_t threads = settings.threads;
  server_->new_task_queue = [threads] { return new BoundedPool(threads, kMaxWaitingConnections); };
  server_->set_payload_max_length(settings.max_body_bytes);
  server_->set_keep_alive_timeout(kKeepAliveSeconds);
  server_->set_keep_alive_max_count(kKeepAliveRequests);
  server_->set_read_timeout(kReadTimeoutSeconds);
  server_->set_write_timeout(kWriteTimeoutSeconds);
  server_->set_tcp_nodelay(true);
  // httplib's default adds SO_REUSEPORT, which would let a second copy share the port unnoticed.
  server_->set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  routes();
}

ServiceServer::~ServiceServer() = default;

void ServiceServer::routes() {
  const std::string base = settings_.base_path;
  auto& s = *server_;

  const std::string register_path = base + "/api/profiles/register";
  const std::string events_path = base + "/api/client-events";
  s.set_pre_routing_handler([this, register_path, events_path](const httplib::Request& req, httplib::Response& res) {
    // The body has not been read yet: a refusal here ends the connection.
    const auto refuse = [&](const Reply& reply) {
      send(res, reply);
      res.set_header("Connection", "close");
      return httplib::Server::HandlerResponse::Handled;
    };
    // A preflight is the browser's, not a request of the page: it is not counted.
    if (req.method != "OPTIONS") {
      // Requests with a key that has identified a request before count against that key, so
      // that operators behind one address do not share a limit; all others per address.
      std::string bucket;
      const std::string key = trim(req.get_header_value("x-ham-profile-key"));
      if (!key.empty()) {
        const std::string hash = sha256_hex(key);
        if (api_.known_key(hash)) bucket = "key " + hash;
      }
      if (bucket.empty()) bucket = "address " + address_bucket(client_of(req, settings_.trust_forwarded_for));
      const long wait = limiter_.admit(bucket, Clock::now());
      if (wait != 0) {
        refuse(error_reply(429, both("请求过于频繁，请稍后再试", "Too many requests. Try again later.")));
        res.set_header("Retry-After", std::to_string(wait));
        return httplib::Server::HandlerResponse::Handled;
      }
    }
    if (req.method == "POST" && (req.path == register_path || req.path == events_path)) {
      const std::string length = req.get_header_value("Content-Length");
      if (!length.empty() && (length.size() > 9 || std::strtoull(length.c_str(), nullptr, 10) > kSmallBodyBytes)) {
        return refuse(error_reply(413, both("请求内容过大", "The request body is too large.")));
      }
      // A page elsewhere can post a form without asking; a JSON body needs the console's origin.
      if (req.path == register_path && !is_json_type(req.get_header_value("Content-Type"))) {
        return refuse(error_reply(415, both("请求内容必须是 JSON（content-type: application/json）",
                                            "The request body must be JSON (content-type: application/json).")));
      }
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  // One line per request on stdout; never a key, a query or a body.
  s.set_logger([this](const httplib::Request& req, const httplib::Response& res) {
    if (res.get_header_value("Connection") == "close") t_close_after = true;
    const auto took = std::chrono::duration<double, std::milli>(Clock::now() - t_request_started).count();
    char ms[32];
    std::snprintf(ms, sizeof ms, "%.1fms", took);
    std::string client = client_of(req, settings_.trust_forwarded_for);
    if (client.empty()) client = t_peer;
    const std::string line = utc_now_iso() + " " + printable(client) + " " +
                             printable(req.method) + " " + printable(req.path) + " " + std::to_string(res.status) +
                             " " + ms + "\n";
    static std::mutex log_mutex;
    std::lock_guard lock(log_mutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  });

  s.set_post_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    const std::string origin = req.get_header_value("Origin");
    if (origin.empty()) return;
    const auto& allowed = settings_.allowed_origins;
    const bool any = std::find(allowed.begin(), allowed.end(), "*") != allowed.end();
    if (any || std::find(allowed.begin(), allowed.end(), origin) != allowed.end()) {
      res.set_header("Access-Control-Allow-Origin", any ? "*" : origin);
      if (!any) res.set_header("Vary", "Origin");
      // The console reads when to retry a refused save; a browser hides the header otherwise.
      res.set_header("Access-Control-Expose-Headers", "Retry-After");
    }
  });

  // Failures that httplib answers itself (unknown path, body too large, bad request) get an
  // envelope too; replies that already carry one are left alone.
  s.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
    if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
    std::string error;
    switch (res.status) {
      case 404: error = both("没有这个接口", "No such endpoint."); break;
      case 413: error = both("请求内容过大", "The request body is too large."); break;
      case 405: error = both("不支持这个方法", "Method not allowed."); break;
      default: error = both("请求无法处理", "The request cannot be handled.") + " (HTTP " + std::to_string(res.status) + ")";
    }
    send(res, error_reply(res.status, error));
    return httplib::Server::HandlerResponse::Handled;
  }));

  s.set_exception_handler([](const httplib::Request& req, httplib::Response& res, std::exception_ptr ep) {
    std::string what = "unknown";
    try {
      if (ep) std::rethrow_exception(ep);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    std::cerr << "corvane-service: " << req.method << " " << req.path << ": " << what << std::endl;
    send(res, error_reply(500, both("服务内部错误", "Internal service error.")));
  });

  s.Options(".*", [this](const httplib::Request& req, httplib::Response& res) {
    const std::string origin = req.get_header_value("Origin");
    const auto& allowed = settings_.allowed_origins;
    const bool ok = std::find(allowed.begin(), allowed.end(), "*") != allowed.end() ||
                    std::find(allowed.begin(), allowed.end(), origin) != allowed.end();
    if (!ok) {
      send(res, error_reply(403, both("来源不被允许", "Origin not allowed.")));
      return;
    }
    res.status = 204;
    res.set_header("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
    res.set_header("Access-Control-Allow-Headers", kAllowedHeaders);
    res.set_header("Access-Control-Max-Age", "600");
  });

  auto headers_of = [](const httplib::Request& req) {
    return [&req](const char* name) -> std::optional<std::string> {
      if (!req.has_header(name)) return std::nullopt;
      return req.get_header_value(name);
    };
  };

  s.Post(exact(base + "/api/checkins"), [this, headers_of](const httplib::Request& req, httplib::Response& res) {
    send(res, api_.save_checkins(req.body, headers_of(req)));
  });
  s.Get(exact(base + "/api/checkins"), [this, headers_of](const httplib::Request& req, httplib::Response& res) {
    send(res, api_.list_checkins(headers_of(req), req.get_param_value("limit"), req.get_param_value("offset")));
  });
  s.Get(exact(base + "/api/checkins/") + "([^/]+)", [this, headers_of](const httplib::Request& req, httplib::Response& res) {
    send(res, api_.get_checkins(headers_of(req), req.matches[1].str()));
  });
  // A body sent without a length (chunked) is only measured once read.
  const auto too_large = [](const httplib::Request& req, httplib::Response& res) {
    if (req.body.size() <= kSmallBodyBytes) return false;
    send(res, error_reply(413, both("请求内容过大", "The request body is too large.")));
    return true;
  };
  s.Post(exact(register_path), [this, too_large](const httplib::Request& req, httplib::Response& res) {
    if (!too_large(req, res)) send(res, api_.register_profile(req.body));
  });
  s.Post(exact(events_path), [this, too_large](const httplib::Request& req, httplib::Response& res) {
    if (!too_large(req, res)) send(res, api_.client_event(req.body));
  });
  s.Get(exact(base + "/api/ysf/last-heard"), [this](const httplib::Request& req, httplib::Response& res) {
    send(res, dashboards_.ysf(req.get_param_value("url")));
  });
  s.Get(exact(base + "/api/dstar/last-heard"), [this](const httplib::Request& req, httplib::Response& res) {
    send(res, dashboards_.dstar(req.get_param_value("url"), req.get_param_value("module")));
  });
  // Live check-in lists: sharing needs the key; the list and its page are public, found only by
  // their unguessable token, and cacheable for a moment by a proxy in front.
  s.Post(exact(base + "/api/live"), [this, headers_of, too_large](const httplib::Request& req, httplib::Response& res) {
    if (!too_large(req, res)) send(res, api_.share_live(req.body, headers_of(req)));
  });
  s.Post(exact(base + "/api/live/stop"), [this, headers_of, too_large](const httplib::Request& req, httplib::Response& res) {
    if (!too_large(req, res)) send(res, api_.stop_live(req.body, headers_of(req)));
  });
  s.Get(exact(base + "/api/live/") + "([^/]+)", [this](const httplib::Request& req, httplib::Response& res) {
    const auto list = api_.live_list(req.matches[1].str());
    res.set_header("X-Content-Type-Options", "nosniff");
    if (list.status != 200) {
      res.status = list.status;
      res.set_header("Cache-Control", "no-store");
      res.set_content(list.body, "application/json; charset=utf-8");
      return;
    }
    res.set_header("Cache-Control", "public, max-age=2");
    res.set_header("ETag", list.etag);
    if (req.has_header("If-None-Match") && etag_matches(req.get_header_value("If-None-Match"), list.etag)) {
      res.status = 304;
      return;
    }
    res.status = 200;
    res.set_content(list.body, "application/json; charset=utf-8");
  });
  const auto page_headers = [](httplib::Response& res) {
    res.set_header("Content-Security-Policy", kLivePagePolicy);
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Referrer-Policy", "no-referrer");
    res.set_header("X-Frame-Options", "DENY");
  };
  s.Get(exact(base + "/live/") + "([^/]+)", [page_headers](const httplib::Request& req, httplib::Response& res) {
    page_headers(res);
    // The page is the same for every token; a malformed one says so itself.
    res.status = is_live_token(req.matches[1].str()) ? 200 : 404;
    res.set_header("Cache-Control", "public, max-age=300");
    res.set_content(live_page_html(), "text/html; charset=utf-8");
  });
  s.Get(exact(base + "/live-assets/live.js"), [page_headers](const httplib::Request&, httplib::Response& res) {
    page_headers(res);
    res.set_header("Cache-Control", "public, max-age=300");
    res.set_content(live_page_script(), "text/javascript; charset=utf-8");
  });
  s.Get(exact(base + "/live-assets/live.css"), [page_headers](const httplib::Request&, httplib::Response& res) {
    page_headers(res);
    res.set_header("Cache-Control", "public, max-age=300");
    res.set_content(live_page_style(), "text/css; charset=utf-8");
  });
  s.Get(exact(base + "/api/health"), [](const httplib::Request&, httplib::Response& res) { send(res, ok_reply()); });

  auto manifest = [this](const char* relative, bool absent_means_no_update) {
    return [this, relative, absent_means_no_update](const httplib::Request&, httplib::Response& res) {
      const Reply reply = manifest_reply(settings_.manifests_dir, relative, absent_means_no_update);
      if (reply.status == 204) {
        res.status = 204;
        res.set_header("Cache-Control", "no-store");
        return;
      }
      send(res, reply);
    };
  };
  s.Get(exact(base + "/desktop-latest.json"), manifest("desktop-latest.json", false));
  s.Get(exact(base + "/updates/latest.json"), manifest("updates/latest.json", true));
}

int ServiceServer::bind() {
  const int port = settings_.port == 0
                       ? server_->bind_to_any_port(settings_.listen_address)
                       : (server_->bind_to_port(settings_.listen_address, settings_.port) ? settings_.port : -1);
  // A failed bind gives -1; a positive port means there is a bound socket to widen.
  if (port > 0) server_->widen_backlog();
  return port;
}

// Blocks the calling thread until the loop ends.
bool ServiceServer::serve() { return server_->listen_after_bind(); }

void ServiceServer::stop() { server_->ask_to_stop(); }

}  // namespace corvane::service
