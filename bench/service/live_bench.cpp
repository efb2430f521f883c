// Listeners of one shared live check-in list against the real corvane-service, side by side with
// Debian's nginx serving the same JSON as a static file, in one run. The operator saves the net
// every 5 s (a new check-in each time); the listeners send If-None-Match as the page does.
//
// Two loads per server: 2,000 listeners polling every 3 s (an even stream of ~667 requests/s;
// latency counted from when each poll was due, so a server that falls behind shows it), then the
// same connections asking as fast as they can (the ceiling). Run it through bench/service/live.sh.
#include <httplib.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "util.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

// Brings up the service on a temporary SQLite database and nginx on a copy of the same list, puts
// the same loads on both and prints the figures together. main registers and approves one
// operator, saves a first list and shares it; the token it gets back forms the path that both
// servers answer. For each of the four runs an Operator thread saves ever longer lists while
// load() drives its workers, each with a PollConnection of its own, and sums their latencies and
// counts into Figures. The runs follow one another, and the record count carries over between
// them. Saves go to the service in the nginx runs too, since nginx's file is copied from it.
extern char** environ;

using namespace corvane::service::testing_support;
using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

namespace {

// Listeners and connections are separate numbers: with the defaults 2,000 listeners take turns on
// 64 connections. Both must be above zero, since load() divides by the listeners and needs at
// least one worker. The poll and save intervals have no command-line flag.
struct Options {
  int listeners = 2000;
  int records = 100;  // check-ins already on the list when the run starts
  double poll_seconds = 3;
  double save_seconds = 5;
  int connections = 64;
  double paced_seconds = 20;
  double ceiling_seconds = 10;
};

// Everything that varies comes from the serial, so the same serial gives the same record in each
// save. Serial 75 becomes id r75, callsign BG5LIS and time 20:15, as the minutes wrap at 60.
Json record(int serial) {
  char time[20];
  std::snprintf(time, sizeof time, "2024-03-24T20:%02d", serial % 60);
  return {{"id", "r" + std::to_string(serial)}, {"serial", serial}, {"callsign", "BG" + std::to_string(serial % 10) + "LIS"},
          {"time", time}, {"qth", "浙江杭州"}, {"device", "FT-70D"}, {"power", "5W"}, {"antenna", "原装天线"},
          {"remarks", "备注"}, {"mode", "FM"}, {"signal", "59"}};
}

// Builds the whole list from 1 to records, not only the new check-in, so a save with a higher
// count holds the earlier records unchanged and adds to them.
std::string save_body(int records) {
  // Starting from an array keeps the list as [] when records is 0; a default Json would be written
  // as null.
  Json list = Json::array();
  for (int i = 1; i <= records; ++i) list.push_back(record(i));
  return Json({{"activityId", "live-bench"}, {"activityConfig", {{"name", "Live bench net"}, {"controlCallsign", "BG4LIV"}}},
               {"records", list}, {"profileStats", Json::object()},
               {"client", {{"savedAt", corvane::service::utc_now_iso()}}}})
      .dump();
}

// A listener's poll over one keep-alive connection: GET with If-None-Match, status, ETag and the
// body by its length (none for 304). Written here because the packaged HTTP client waits for the
// end of a 304 that carries no Content-Length, as nginx sends it.
class PollConnection {
 public:
  // Opens nothing yet; the first get() connects.
  explicit PollConnection(int port) : port_(port) {}
  ~PollConnection() { drop(); }
  // The object owns its descriptor, and a copy would close the same number a second time.
  PollConnection(const PollConnection&) = delete;
  PollConnection& operator=(const PollConnection&) = delete;

  // The ETag is kept just as it was sent, quotes included, so it can go back unchanged in
  // If-None-Match.
  struct Reply {
    int status = 0;
    std::string etag;
  };

  // Status 0 when the exchange failed; one retry on a connection the server had closed.
  Reply get(const std::string& path, const std::string& etag) {
    // The second pass is for a kept connection that turned out to be dead. After drop() it starts
    // without a descriptor, so it connects afresh, and a failure on a fresh connection returns at
    // once.
    for (int attempt = 0; attempt < 2; ++attempt) {
      const bool reused = fd_ >= 0;
      if (!reused && !connect_now()) return {};
      std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
      // A listener without a stored tag sends no condition and so asks for the full list.
      if (!etag.empty()) request += "If-None-Match: " + etag + "\r\n";
      request += "\r\n";
      Reply reply;
      if (send_all(request) && read_reply(reply)) return reply;
      drop();
      if (!reused) return {};
    }
    return {};
  }

 private:
  bool connect_now() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port_));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Limits each recv to ten seconds. A silent server then makes fill() return false, and the
    // worker goes on instead of hanging past the end of the run.
    timeval limit{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    // Sends the small request at once; Nagle's algorithm could otherwise hold it back and add to
    // the latency.
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // The socket exists even when connecting fails, so it is closed here and fd_ goes back to -1;
    // otherwise the next get() would take it for an open connection.
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      drop();
      return false;
    }
    buffer_.clear();
    return true;
  }
  // An fd_ of -1 is how get() knows that it must connect. The buffer goes too, because the rest of
  // a half-read reply would be parsed as the head of the next one.
  void drop() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    buffer_.clear();
  }
  // One send may take only part of the text, so the loop goes on from the offset reached.
  // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE.
  bool send_all(const std::string& text) {
    std::size_t sent = 0;
    while (sent < text.size()) {
      const ssize_t n = ::send(fd_, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }
  // False covers an orderly close (0 bytes) as well as an error or the receive timeout (-1); the
  // callers treat them alike.
  bool fill() {
    char chunk[16384];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
  // Takes one reply off the front of buffer_, receiving more whenever the bytes run short. On
  // false the connection is in the middle of a reply and can't be used again, which is why get()
  // drops it.
  bool read_reply(Reply& reply) {
    std::size_t end;
    // The head may come in pieces or together with part of the body, so the search is repeated
    // after each receive.
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
      if (!fill()) return false;
    }
    // Keeping two bytes of the separator leaves a line end after the last header too, so the loop
    // below finds an end for each line. The erase takes all four, which puts the body at the front
    // of the buffer.
    const std::string head = buffer_.substr(0, end + 2);
    buffer_.erase(0, end + 4);
    // "HTTP/1.1 " is 9 characters long, so the status digits start at offset 9, and 12 is the
    // least length that holds three of them.
    if (head.size() < 12 || head.compare(0, 5, "HTTP/") != 0) return false;
    reply.status = std::atoi(head.c_str() + 9);
    std::size_t length = 0;
    bool close_after = false;
    // at stands on the line end before the header being read. The loop stops when that line end is
    // the last thing in head, so the status line itself is skipped.
    for (std::size_t at = head.find("\r\n"); at != std::string::npos && at + 2 < head.size();) {
      const std::size_t next = head.find("\r\n", at + 2);
      std::string line = head.substr(at + 2, next - at - 2);
      const auto colon = line.find(':');
      if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        // Header names are case-insensitive, and servers differ in how they write them. The cast
        // to unsigned char is needed because tolower is undefined for negative values.
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        if (name == "content-length") length = std::stoul(value);
        else if (name == "etag") reply.etag = value;
        else if (name == "connection" && (value == "close" || value == "Close")) close_after = true;
      }
      at = next;
    }
    // These statuses have no body, yet a 304 may state the length the full answer would have.
    // Waiting for those bytes would last until the timeout.
    if (reply.status == 304 || reply.status == 204) length = 0;
    while (buffer_.size() < length) {
      if (!fill()) return false;
    }
    // The body is thrown away, but it has to be read in full first so that the next reply starts
    // at the front of the buffer.
    buffer_.erase(0, length);
    // The reply still counts; only the connection is given up, and the next get() opens another.
    if (close_after) drop();
    return true;
  }

  int port_;
  int fd_ = -1;
  // Bytes received but not yet used up by read_reply().
  std::string buffer_;
};

// Times are in milliseconds. The rate and the percentiles cover 200 and 304 replies only; failed
// exchanges are just counted.
struct Figures {
  double requests_per_second = 0;
  double p50 = 0, p99 = 0, max = 0;
  long ok200 = 0, not_modified = 0, failed = 0;
};

// Expects v sorted in ascending order. With 10 values and p = 0.50 the index is 5, the sixth
// smallest; the min keeps p = 1 inside the vector.
double percentile(std::vector<double>& v, double p) {
  if (v.empty()) return 0;
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// paced: listener polls at their due times; otherwise every connection back to back.
Figures load(int port, const std::string& path, const Options& o, bool paced, double seconds) {
  // Number of the next poll, shared by the workers, so whichever is free takes the next one. A
  // listener is therefore not tied to a connection.
  std::atomic<long> next{0};
  std::vector<std::string> etags(static_cast<std::size_t>(o.listeners));
  // Sized once and never resized, as a mutex can't be moved.
  std::vector<std::mutex> etag_locks(static_cast<std::size_t>(o.listeners));
  // One list per worker, so adding a latency needs no lock; they are merged after the join.
  std::vector<std::vector<double>> latencies(static_cast<std::size_t>(o.connections));
  std::atomic<long> ok200{0}, not_modified{0}, failed{0};
  // The start lies 200 ms ahead to give the threads time to be created before the first poll is
  // due.
  const auto start = SteadyClock::now() + std::chrono::milliseconds(200);
  const auto end = start + std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(seconds));
  // With the defaults 3 x 1000 / 2000 = 1.5 ms between polls. Poll 2000 is then due at 3000 ms and
  // belongs to listener 0 again, 3 s after its first.
  const double gap_ms = o.poll_seconds * 1000.0 / o.listeners;
  std::vector<std::thread> workers;
  for (int w = 0; w < o.connections; ++w) {
    workers.emplace_back([&, w] {
      PollConnection http(port);
      std::this_thread::sleep_until(start);
      for (;;) {
        const long n = next.fetch_add(1);
        const auto listener = static_cast<std::size_t>(n % o.listeners);
        auto due = SteadyClock::now();
        if (paced) {
          // Counted from the start and not from the last reply, so a slow answer doesn't push the
          // later polls back. When the due time has passed, the sleep returns at once and the
          // delay already suffered is part of the latency.
          due = start + std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double, std::milli>(gap_ms * static_cast<double>(n)));
          // Compares the due time and not the clock: polls due before the end are still sent when
          // they are late, so a slow server makes the run longer rather than dropping them.
          if (due >= end) break;
          std::this_thread::sleep_until(due);
        } else if (due >= end) {
          break;
        }
        std::string etag;
        {
          // Held only for the copy, not during the request. When the server is behind, two polls
          // of one listener can overlap on different workers, and both may then send the older
          // tag.
          std::lock_guard lock(etag_locks[listener]);
          etag = etags[listener];
        }
        const auto res = http.get(path, etag);
        const double ms = std::chrono::duration<double, std::milli>(SteadyClock::now() - due).count();
        // A failed poll leaves the listener's tag as it was and adds no latency.
        if (res.status != 200 && res.status != 304) {
          ++failed;
          continue;
        }
        (res.status == 200 ? ok200 : not_modified)++;
        // Only a 200 brings a new version of the list; after a 304 the stored tag still holds.
        if (res.status == 200) {
          std::lock_guard lock(etag_locks[listener]);
          etags[listener] = res.etag;
        }
        latencies[static_cast<std::size_t>(w)].push_back(ms);
      }
    });
  }
  for (auto& t : workers) t.join();
  // Taken after the join, so late replies lengthen the time the rate is divided by. The 200 ms
  // before the start are not in it.
  const double elapsed = std::chrono::duration<double>(SteadyClock::now() - start).count();
  std::vector<double> all;
  for (const auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
  std::sort(all.begin(), all.end());
  Figures f;
  f.requests_per_second = static_cast<double>(all.size()) / elapsed;
  f.p50 = percentile(all, 0.50);
  f.p99 = percentile(all, 0.99);
  f.max = all.empty() ? 0 : all.back();
  f.ok200 = ok200;
  f.not_modified = not_modified;
  f.failed = failed;
  return f;
}

void print(const std::string& name, const std::string& what, const Figures& f) {
  // The fixed notation stays set on std::cout, which is why the ratio line in main changes only
  // the precision. The widths hold for one value each and are given anew.
  std::cout << std::fixed << std::setprecision(1) << std::left << std::setw(8) << name << std::setw(10) << what
            << std::right << std::setw(9) << f.requests_per_second << " req/s  p50 " << std::setw(6) << f.p50
            << " ms  p99 " << std::setw(6) << f.p99 << " ms  max " << std::setw(7) << f.max << " ms  (" << f.ok200
            << " x 200, " << f.not_modified << " x 304, " << f.failed << " failed)" << std::endl;
}

// The operator: a save with one more check-in every few seconds until stopped, and the callback
// after each (nginx's copy of the list is rewritten there).
class Operator {
 public:
  // The thread starts in the body, when the mutex, the condition variable and the flag already
  // exist. It counts on its own copy of records and saves at once: a start value of 100 makes the
  // first save 101.
  Operator(double every, int records, std::function<void(int)> save) : every_(every), save_(std::move(save)) {
    thread_ = std::thread([this, records]() mutable {
      while (!stop_) {
        save_(++records);
        std::unique_lock lock(mutex_);
        // The lock covers the wait and not the save. A spurious wake-up goes back to waiting until
        // the interval is over or stop_ is set.
        wake_.wait_for(lock, std::chrono::duration<double>(every_), [&] { return stop_.load(); });
      }
    });
  }
  // The join lets a save in progress finish, so after the destructor no callback runs and main can
  // read what the callbacks wrote.
  ~Operator() {
    stop_ = true;
    wake_.notify_all();
    thread_.join();
  }

 private:
  double every_;
  std::function<void(int)> save_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable wake_;
  std::thread thread_;
};

// The first field of /proc/loadavg is the one-minute average. The text stays empty if the file
// can't be read.
std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one;
  in >> one;
  return one;
}

// A port free at this moment, for nginx; the socket is closed again before nginx binds it.
int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  // The port in addr is 0, so the kernel picks a free one at bind, and getsockname reads back
  // which it was.
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
    throw std::runtime_error("no free port");
  }
  ::close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Moves i on to the value, so the loop doesn't take it for a flag.
    auto next = [&] { return i + 1 < argc ? std::string(argv[++i]) : throw std::invalid_argument(a + " needs a value"); };
    if (a == "--listeners") o.listeners = std::stoi(next());
    else if (a == "--records") o.records = std::stoi(next());
    else if (a == "--connections") o.connections = std::stoi(next());
    else if (a == "--seconds") o.paced_seconds = std::stod(next());
    else if (a == "--ceiling-seconds") o.ceiling_seconds = std::stod(next());
    else {
      std::cerr << "usage: corvane_live_bench [--listeners 2000] [--records 100] [--connections 64] [--seconds 20] [--ceiling-seconds 10]\n";
      return 2;
    }
  }
  signal(SIGPIPE, SIG_IGN);
  try {
    TempDir dir("corvane-live-bench");
    // Port 0 leaves the choice to the system; the port in use is asked from service.port() later.
    const Environment env = {{"CORVANE_SERVICE_DATABASE", "sqlite:" + (dir.path() / "service.db").string()},
                             {"CORVANE_SERVICE_PORT", "0"},
                             {"CORVANE_SERVICE_RATE_PER_SECOND", "0"}};
    // Declared after dir and so destroyed before it: the process object goes first, then the
    // folder with its database.
    ServiceProcess service({.binary = CORVANE_SERVICE_BINARY, .env = env, .folder = dir.path()});
    httplib::Client http("127.0.0.1", service.port());
    const Json form = {{"callsign", "BG4LIV"}, {"cracCertificate", "A12345"}, {"qth", "江苏南京"}, {"repeater", "YSF-46004"}};
    if (auto r = http.Post("/api/profiles/register", form.dump(), "application/json"); !r || r->status != 200) {
      throw std::runtime_error("registration failed");
    }
    const auto key_file = dir.path() / "key.json";
    // Runs the same binary as a command with the same environment, which points it at the running
    // service's database. The key comes back through the file.
    const auto approved = run_command({CORVANE_SERVICE_BINARY, "registrations", "approve", "BG4LIV", "--out", key_file.string()},
                                      env, dir.path());
    if (approved.exit_code != 0) throw std::runtime_error("approve failed: " + approved.err);
    std::ifstream key_in(key_file);
    const httplib::Headers with_key = {{"x-ham-profile-key", Json::parse(key_in).at("key").get<std::string>()}};
    if (auto r = http.Post("/api/checkins", with_key, save_body(o.records), "application/json"); !r || r->status != 200) {
      throw std::runtime_error("first save failed");
    }
    // The activity id is the one in save_body(), so the net has to be saved before it is shared.
    auto shared = http.Post("/api/live", with_key, R"({"activityId":"live-bench"})", "application/json");
    if (!shared || shared->status != 200) throw std::runtime_error("share failed");
    const std::string token = Json::parse(shared->body).at("token").get<std::string>();
    const std::string path = "/api/live/" + token;

    // nginx on loopback with a config of its own, serving the list's JSON from a file.
    const fs::path run_dir = dir.path() / "nginx";
    fs::create_directories(run_dir / "site" / "api" / "live");
    // The file lies under nginx's root at the same path the service answers, so load() can use one
    // path for both servers.
    const fs::path list_file = run_dir / "site" / "api" / "live" / token;
    const auto copy_list = [&] {
      auto r = http.Get(path);
      if (!r || r->status != 200) throw std::runtime_error("list read failed");
      // Written beside the list and then renamed over it. A rename in one folder is atomic, so a
      // reader opening the name finds the old list or the new one, not half a file.
      const fs::path part = list_file.string() + ".part";
      std::ofstream(part, std::ios::binary) << r->body;
      fs::rename(part, list_file);
    };
    // The file has to be there before nginx is polled below, as only a 200 for this path ends the
    // wait.
    copy_list();
    const int nginx_port = free_port();
    // With daemon off the spawned process stays the master, so the pid kept below is the one to
    // signal and wait for. The pid file, error log and temporary folders lie in the run's own
    // folder, apart from those of an installed nginx.
    const std::string conf = "daemon off;\nmaster_process on;\nworker_processes auto;\npid " + (run_dir / "nginx.pid").string() +
                             ";\nerror_log " + (run_dir / "error.log").string() + " warn;\nuser root;\n"
                             "events { worker_connections 4096; }\n"
                             "http {\n  access_log off;\n  client_body_temp_path " + (run_dir / "body").string() +
                             ";\n  proxy_temp_path " + (run_dir / "proxy").string() + ";\n  fastcgi_temp_path " +
                             (run_dir / "fastcgi").string() + ";\n  uwsgi_temp_path " + (run_dir / "uwsgi").string() +
                             ";\n  scgi_temp_path " + (run_dir / "scgi").string() + ";\n  open_file_cache max=100 inactive=10s;\n"
                             "  server {\n    listen 127.0.0.1:" + std::to_string(nginx_port) + ";\n    root " +
                             (run_dir / "site").string() + ";\n    location /api/live/ {\n      default_type \"application/json; charset=utf-8\";\n"
                             "      add_header Cache-Control \"public, max-age=2\";\n    }\n  }\n}\n";
    // The temporary stream closes at the end of this statement, so the file is complete before
    // nginx starts.
    std::ofstream(run_dir / "nginx.conf") << conf;
    pid_t nginx = -1;
    const std::string conf_path = (run_dir / "nginx.conf").string();
    const std::string prefix = run_dir.string();
    // The array holds bare pointers into conf_path and prefix, which is why both are named
    // variables that outlive the spawn. The null marks the end of the arguments.
    std::vector<char*> nginx_argv = {const_cast<char*>("nginx"), const_cast<char*>("-c"), const_cast<char*>(conf_path.c_str()),
                                     const_cast<char*>("-p"), const_cast<char*>(prefix.c_str()), nullptr};
    if (posix_spawnp(&nginx, "nginx", nullptr, nullptr, nginx_argv.data(), environ) != 0) {
      throw std::runtime_error("nginx could not be started (apt-get install nginx-light)");
    }
    // Ends nginx and reaps it however the block is left, by an exception too. Being declared after
    // dir, it does so before the folder object is destroyed.
    struct NginxStop {
      pid_t pid;
      ~NginxStop() {
        if (pid <= 0) return;
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
      }
    } nginx_stop{nginx};
    httplib::Client nginx_http("127.0.0.1", nginx_port);
    nginx_http.set_connection_timeout(1, 0);
    nginx_http.set_read_timeout(2, 0);
    for (int i = 0; i < 100; ++i) {
      // With WNOHANG the call gives 0 while nginx runs. Getting the pid means it has ended and
      // been reaped, so the guard is set to -1; the number could by then belong to another
      // process.
      if (::waitpid(nginx, nullptr, WNOHANG) == nginx) {
        nginx_stop.pid = -1;
        throw std::runtime_error("nginx ended at start; see " + (run_dir / "error.log").string());
      }
      if (auto r = nginx_http.Get(path); r && r->status == 200) break;
      if (i == 99) throw std::runtime_error("nginx did not answer; see " + (run_dir / "error.log").string());
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // No Operator runs yet, so both should hold the first list, and the loads are only comparable
    // if the bodies are equal byte for byte.
    if (nginx_http.Get(path)->body != http.Get(path)->body) throw std::runtime_error("the two servers send different lists");

    std::cout << "live list: " << o.listeners << " listeners polling every " << o.poll_seconds << " s, a save every "
              << o.save_seconds << " s, over " << o.connections << " keep-alive connections; "
              << std::thread::hardware_concurrency() << " cores, load average " << load_average() << "\n";
    std::cout << "the same JSON (" << http.Get(path)->body.size() << " bytes at the start) from the service (SQLite) and from nginx ("
              << "a static file rewritten at each save)\n";

    // Each load goes on from the list the last one left.
    int records = o.records;
    const auto service_saves = [&](int n) {
      records = n;
      auto r = http.Post("/api/checkins", with_key, save_body(n), "application/json");
      if (!r || r->status != 200) std::cerr << "a save failed\n";
    };
    const auto nginx_saves = [&](int n) {
      records = n;
      // The file is copied only after a save that succeeded, so nginx gets the very JSON the
      // service now sends.
      if (auto r = http.Post("/api/checkins", with_key, save_body(n), "application/json"); r && r->status == 200) copy_list();
    };
    Figures service_paced, nginx_paced, service_ceiling, nginx_ceiling;
    {
      // The inner block ends the Operator before the next run begins. It is made before load(), so
      // the first save falls about the time the polls start.
      Operator op(o.save_seconds, records, service_saves);
      service_paced = load(service.port(), path, o, true, o.paced_seconds);
    }
    {
      Operator op(o.save_seconds, records, nginx_saves);
      nginx_paced = load(nginx_port, path, o, true, o.paced_seconds);
    }
    {
      Operator op(o.save_seconds, records, service_saves);
      service_ceiling = load(service.port(), path, o, false, o.ceiling_seconds);
    }
    {
      Operator op(o.save_seconds, records, nginx_saves);
      nginx_ceiling = load(nginx_port, path, o, false, o.ceiling_seconds);
    }
    print("service", "paced", service_paced);
    print("nginx", "paced", nginx_paced);
    print("service", "ceiling", service_ceiling);
    print("nginx", "ceiling", nginx_ceiling);
    // The lower bound avoids a division by zero when nginx answered nothing.
    std::cout << std::setprecision(2) << "service / nginx, ceiling requests/s: "
              << service_ceiling.requests_per_second / std::max(nginx_ceiling.requests_per_second, 0.001)
              << " (load average now " << load_average() << ")" << std::endl;
  } catch (const std::exception& e) {
    std::cerr << "bench failed: " << e.what() << std::endl;
    return 1;
  }
  return 0;
}
