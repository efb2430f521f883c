/*
 * Puts HTTP routes in front of Api and DashboardReader and reads release manifests from disk. The
 * constructor sets httplib's limits and registers the handlers; after that bind must succeed
 * before serve is called, and stop may come from another thread. A request first passes the rate
 * limiter, then a route handler obtains a Reply, which send writes as JSON. Failures met by
 * httplib or thrown by a handler end in the same form, and the post-routing step adds the CORS
 * header. Settings, Api and DashboardReader are held by reference, so they must outlive the
 * server.
 */
#include "http/server.hpp"

#include <httplib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

namespace corvane::service {

// httplib listens with a backlog of 5, built into the system's library: fifty consoles connecting
// at once overflow it and some lose their first request. Listening again on the bound socket
// raises the backlog.
class ListeningServer : public httplib::Server {
 public:
  // The kernel may cap this at its own limit, such as net.core.somaxconn on Linux.
  static constexpr int kBacklog = 1024;
  void widen_backlog() {
    if (svr_sock_ != INVALID_SOCKET) ::listen(svr_sock_, kBacklog);
  }
};

namespace {

constexpr std::size_t kMaxManifestBytes = 1024 * 1024;
// A kept-alive connection occupies a pool thread even while idle, so a short timeout gives threads
// back to waiting clients.
constexpr time_t kKeepAliveSeconds = 5;
constexpr std::size_t kKeepAliveRequests = 1000;
constexpr time_t kReadTimeoutSeconds = 15;
constexpr time_t kWriteTimeoutSeconds = 15;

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

// Reads the file anew on each call, so a replaced manifest is served without a restart.
Reply manifest_reply(const std::string& folder, const std::string& relative_path, bool absent_means_no_update) {
  namespace fs = std::filesystem;
  const fs::path path = fs::path(folder) / relative_path;
  std::error_code ec;
  // A path that cannot be examined counts as absent too, since the error code form returns false
  // instead of throwing.
  if (!fs::is_regular_file(path, ec)) {
    if (absent_means_no_update) return {204, Json()};
    return error_reply(404, both("没有发布版本信息", "No release has been published."));
  }
  // Taken before reading, so that a file above the limit is refused without being loaded.
  const auto size = fs::file_size(path, ec);
  std::ifstream in(path, std::ios::binary);
  if (ec || size > kMaxManifestBytes || !in) {
    std::cerr << "corvane-service: cannot read manifest " << path << std::endl;
    return error_reply(500, both("版本信息无法读取", "The release manifest cannot be read."));
  }
  std::ostringstream text;
  text << in.rdbuf();
  // The false argument turns parse exceptions off; bad text yields a discarded value, which the
  // next test catches.
  Json manifest = Json::parse(text.str(), nullptr, false);
  if (manifest.is_discarded() || !manifest.is_object()) {
    std::cerr << "corvane-service: manifest " << path << " is not a JSON object" << std::endl;
    return error_reply(500, both("版本信息格式错误", "The release manifest is not valid JSON."));
  }
  // The manifest goes out as it stands, without the "ok" member of the other replies.
  return {200, std::move(manifest)};
}

ServiceServer::ServiceServer(const Settings& settings, Api& api, DashboardReader& dashboards)
    : settings_(settings),
      api_(api),
      dashboards_(dashboards),
      limiter_(settings.rate_per_second, settings.rate_burst),
      server_(std::make_unique<ListeningServer>()) {
  const std::size_t threads = settings.threads;
  // httplib calls this when it starts to listen, after the constructor's locals are gone, so the
  // count is captured by value. httplib takes ownership of the pool.
  server_->new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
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

  // Runs before routing and before the body is read. Unhandled lets the request go on, Handled
  // ends it with this reply. Preflight requests spend a token as well.
  s.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    const long wait = limiter_.admit(client_of(req, settings_.trust_forwarded_for), Clock::now());
    if (wait == 0) return httplib::Server::HandlerResponse::Unhandled;
    send(res, error_reply(429, both("请求过于频繁，请稍后再试", "Too many requests. Try again later.")));
    res.set_header("Retry-After", std::to_string(wait));
    // The body was not read; the connection cannot carry another request.
    res.set_header("Connection", "close");
    return httplib::Server::HandlerResponse::Handled;
  });

  s.set_post_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    const std::string origin = req.get_header_value("Origin");
    if (origin.empty()) return;
    const auto& allowed = settings_.allowed_origins;
    const bool any = std::find(allowed.begin(), allowed.end(), "*") != allowed.end();
    // An origin that is not listed still gets its reply, but without this header the browser
    // withholds it from the page.
    if (any || std::find(allowed.begin(), allowed.end(), origin) != allowed.end()) {
      res.set_header("Access-Control-Allow-Origin", any ? "*" : origin);
      // The header now depends on who asked, so a cache must not reuse the reply for another
      // origin; with "*" it is the same for everyone.
      if (!any) res.set_header("Vary", "Origin");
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
      // Rethrowing is the way to reach the message inside an exception_ptr; anything not derived
      // from std::exception stays "unknown". The detail goes to the log, while the client gets a
      // general text.
      if (ep) std::rethrow_exception(ep);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    std::cerr << "corvane-service: " << req.method << " " << req.path << ": " << what << std::endl;
    send(res, error_reply(500, both("服务内部错误", "Internal service error.")));
  });

  // Answers browser preflights for every path. Access-Control-Allow-Origin is not set here because
  // the post-routing handler adds it to this reply too.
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
    // Browsers may reuse the answer for 600 seconds, so a change to the permissions can take ten
    // minutes to reach them.
    res.set_header("Access-Control-Max-Age", "600");
  });

  auto headers_of = [](const httplib::Request& req) {
    // The returned reader refers to the request, so it must not be kept past the handler call. A
    // header sent empty gives an empty string, an absent one nullopt.
    return [&req](const char* name) -> std::optional<std::string> {
      if (!req.has_header(name)) return std::nullopt;
      return req.get_header_value(name);
    };
  };

  s.Post(exact(base + "/api/checkins"), [this, headers_of](const httplib::Request& req, httplib::Response& res) {
    send(res, api_.save_checkins(req.body, headers_of(req)));
  });
  s.Post(exact(base + "/api/profiles/register"), [this](const httplib::Request& req, httplib::Response& res) {
    send(res, api_.register_profile(req.body));
  });
  s.Post(exact(base + "/api/client-events"), [this](const httplib::Request& req, httplib::Response& res) {
    send(res, api_.client_event(req.body));
  });
  s.Get(exact(base + "/api/ysf/last-heard"), [this](const httplib::Request& req, httplib::Response& res) {
    // A missing query parameter arrives as an empty string.
    send(res, dashboards_.ysf(req.get_param_value("url")));
  });
  s.Get(exact(base + "/api/dstar/last-heard"), [this](const httplib::Request& req, httplib::Response& res) {
    send(res, dashboards_.dstar(req.get_param_value("url"), req.get_param_value("module")));
  });
  s.Get(exact(base + "/api/health"), [](const httplib::Request&, httplib::Response& res) { send(res, ok_reply()); });

  auto manifest = [this](const char* relative, bool absent_means_no_update) {
    // The handler outlives this function, so relative is kept as a pointer that must stay valid as
    // long as the server; the string literals passed below do.
    return [this, relative, absent_means_no_update](const httplib::Request&, httplib::Response& res) {
      const Reply reply = manifest_reply(settings_.manifests_dir, relative, absent_means_no_update);
      // A 204 reply carries no body, so send is bypassed: it would write the empty Json as "null".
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

void ServiceServer::stop() { server_->stop(); }

}  // namespace corvane::service
