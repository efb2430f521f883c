// Saves of one net of many records from many clients at once, against the real corvane-service on
// SQLite and on PostgreSQL. Each client is an operator of its own (registered, approved, with its
// key) who saves the same activity again and again, as Auto Save does. Prints saves per second
// and the latency percentiles. Run it through bench/service/run.sh.
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <iterator>
#include <unistd.h>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <thread>

#include "api/payloads.hpp"
#include "storage/storage.hpp"
#include "util.hpp"
#include "support/postgres_cluster.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

using namespace corvane::service::testing_support;
using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

namespace {

// Measures saves per second through the service on each chosen backend, then the rate of the same
// saves written straight to the same database. run() handles one backend: it starts the database
// and the service, gets a key per client, builds the bodies beforehand and releases the client
// threads together through one flag. Each thread fills its own latency list, and the lists are
// merged after the join; the servers' CPU time is read from /proc before and after. Then the
// service is stopped and the parsed bodies go through Storage in this process. That second part
// relies on the registrations made in the first.
struct Options {
  std::vector<std::string> backends = {"sqlite", "postgresql"};
  int clients = 50;
  int records = 200;
  double seconds = 10;
};

// Holds no current time, so the text can be built once per client and sent again unchanged for the
// whole run.
std::string net_body(int records, int client) {
  Json activity = {{"id", "bench-activity"}, {"name", "Bench net " + std::to_string(client)},
                   {"controlCallsign", "BG4BEN"}, {"controlQth", "江苏南京"}, {"controlDevice", "IC-9700"},
                   {"controlAntenna", "X-50"}, {"controlPower", "50W"}, {"serialStart", 1}, {"nextSerial", nullptr}};
  Json list = Json::array();
  for (int i = 1; i <= records; ++i) {
    char id[40];
    // Each client has its own block of 100,000 numbers: client 3, record 7 ends in 000000300007.
    // Ids of different nets stay apart up to that many records.
    std::snprintf(id, sizeof id, "6f1c2a4e-8b3d-4c5e-9a7f-%012d", client * 100000 + i);
    char time[20];
    // Record 125 gets 20 + 125 / 60 % 4 = 22 and 125 % 60 = 5, so 22:05. The hours run from 20 to
    // 23, and record 240 is back at 20:00.
    std::snprintf(time, sizeof time, "2024-03-24T%02d:%02d", 20 + i / 60 % 4, i % 60);
    // The callsign follows from the number: record 27 gives BG7ABB. The digit repeats every 10
    // records and the letter every 26, so the same callsign returns after 130.
    list.push_back({{"id", id}, {"createdAt", "2024-03-24T12:00:00.000Z"}, {"serial", i}, {"prefix", ""},
                    {"callsign", "BG" + std::to_string(i % 10) + "A" + std::string(1, static_cast<char>('A' + i % 26)) + "B"},
                    {"time", time}, {"qth", "浙江杭州"}, {"device", "FT-70D"}, {"antenna", "原装天线"},
                    {"power", "5W"}, {"mode", "FM"}, {"signal", "59"}, {"remarks", "YSF Dashboard / Stream 1234"},
                    {"activityName", "Bench net"}, {"controlCallsign", "BG4BEN"}, {"controlQth", "江苏南京"},
                    {"controlDevice", "IC-9700"}, {"controlAntenna", "X-50"},
                    {"updatedAt", "2024-03-24T12:00:00.000Z"}});
  }
  Json body = {{"activityId", "bench-activity"}, {"activityConfig", activity}, {"records", list},
               {"profileStats", {{"entries", 54000}, {"callsigns", 13564}, {"qths", 2100}, {"devices", 900},
                                 {"capturedAt", "2024-03-24T12:00:00.000Z"}}},
               {"client", {{"url", "http://127.0.0.1:37175/"}, {"userAgent", "bench"}, {"savedAt", "2024-03-24T12:00:00.000Z"}}}};
  return body.dump();
}

// CPU seconds used so far by a process and, when asked, by its children that still run.
double cpu_seconds(pid_t pid) {
  // Reads the process's own user and system time only; cpu_of_tree() is what adds children.
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The process name stands in brackets and may itself hold spaces or brackets, so only the last
  // one marks where the plain fields begin. A process that has gone leaves the text empty and
  // counts as 0.
  const auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::vector<std::string> f((std::istream_iterator<std::string>(fields)), std::istream_iterator<std::string>());
  // utime and stime are fields 14 and 15 of the whole line, 12 and 13 after the name.
  if (f.size() < 13) return 0;
  // The kernel counts in clock ticks: 250 ticks at 100 per second are 2.5 s.
  return static_cast<double>(std::stoll(f[11]) + std::stoll(f[12])) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Adds the root and its direct children, not their children in turn. That suits PostgreSQL, whose
// server processes are children of the postmaster. A child that has ended is no longer found, so
// its time is missing from a later reading.
double cpu_of_tree(pid_t root) {
  double total = cpu_seconds(root);
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    // In /proc only the folders named by digits alone are processes.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    // A process can end between the listing and the read; it is passed over.
    if (close == std::string::npos) continue;
    std::istringstream fields(text.substr(close + 2));
    std::string state;
    pid_t parent = 0;
    // The first two fields after the name are the state and the parent's pid.
    fields >> state >> parent;
    if (parent == root) total += cpu_seconds(static_cast<pid_t>(std::stol(name)));
  }
  return total;
}

// Registers, approves and returns the key of one operator per client.
std::vector<std::string> operator_keys(const std::string& binary, const Environment& env, int port, int clients,
                                       const fs::path& folder) {
  httplib::Client http("127.0.0.1", port);
  std::vector<std::string> keys;
  for (int c = 0; c < clients; ++c) {
    // Client 7 becomes BB7BEN. run() builds the same callsign again to look up the registration,
    // so the two must stay alike.
    const std::string callsign = "BB" + std::to_string(c) + "BEN";
    Json form = {{"callsign", callsign}, {"cracCertificate", "A12345" + std::to_string(c)}, {"qth", "江苏南京"},
                 {"repeater", "YSF-46004"}};
    auto res = http.Post("/api/profiles/register", form.dump(), "application/json");
    if (!res || res->status != 200) throw std::runtime_error("registration failed for " + callsign);
    const fs::path key_file = folder / ("key-" + callsign + ".json");
    // Approval is a command of its own per client, run with the service's environment so that it
    // works on the same database. It all happens before the clock starts.
    auto approved = run_command({binary, "registrations", "approve", callsign, "--out", key_file.string()}, env, folder);
    if (approved.exit_code != 0) throw std::runtime_error("approve failed: " + approved.err);
    std::ifstream in(key_file);
    keys.push_back(Json::parse(in).at("key").get<std::string>());
  }
  return keys;
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one;
  in >> one;
  return one;
}

void run(const std::string& binary, const std::string& backend, const Options& o) {
  TempDir dir("corvane-bench");
  // Stays null for SQLite. Declared between dir and service, it is destroyed after the service
  // that uses it and before the folder.
  std::unique_ptr<PostgresCluster> cluster;
  std::string database = "sqlite:" + (dir.path() / "service.db").string();
  if (backend == "postgresql") {
    // Returning instead of throwing lets a run over both backends go on without PostgreSQL.
    if (PostgresCluster::binaries().empty()) {
      std::cout << "postgresql: skipped, PostgreSQL binaries not found under /usr/lib/postgresql\n";
      return;
    }
    cluster = std::make_unique<PostgresCluster>(PostgresCluster::Options{.durable = true});
    database = cluster->create_database("bench");
  }
  // The threads grow with the clients, with 8 to spare. The 16 database connections match the pool
  // and the PostgreSQL writers of the direct part, which keeps the two rates comparable.
  const Environment env = {{"CORVANE_SERVICE_DATABASE", database},
                           {"CORVANE_SERVICE_PORT", "0"},
                           {"CORVANE_SERVICE_RATE_PER_SECOND", "0"},
                           {"CORVANE_SERVICE_THREADS", std::to_string(o.clients + 8)},
                           {"CORVANE_SERVICE_DB_CONNECTIONS", "16"}};
  ServiceProcess service({.binary = binary, .env = env, .folder = dir.path()});
  const auto keys = operator_keys(binary, env, service.port(), o.clients, dir.path());

  std::vector<std::string> bodies;
  // Built before the start so that making JSON takes no time from the measured saves.
  for (int c = 0; c < o.clients; ++c) bodies.push_back(net_body(o.records, c));

  std::atomic<bool> go{false};
  std::atomic<long> failures{0};
  std::mutex failure_mutex;
  std::map<std::string, long> failure_kinds;
  // Sized beforehand, with one list per client, so the threads add to them without a lock.
  std::vector<std::vector<double>> latencies(static_cast<std::size_t>(o.clients));
  std::vector<std::thread> threads;
  const auto length = std::chrono::duration<double>(o.seconds);
  for (int c = 0; c < o.clients; ++c) {
    // c is captured by value because the loop changes it; the rest is shared by reference and
    // outlives the join.
    threads.emplace_back([&, c] {
      httplib::Client http("127.0.0.1", service.port());
      http.set_keep_alive(true);
      http.set_read_timeout(30, 0);
      const httplib::Headers headers = {{"x-ham-profile-key", keys[static_cast<std::size_t>(c)]}};
      while (!go) std::this_thread::yield();
      // Each client counts its time from when it sees the flag. A save begun just before the end
      // still runs to its finish, so the rate uses the elapsed time measured after the join.
      const auto end = std::chrono::steady_clock::now() + length;
      while (std::chrono::steady_clock::now() < end) {
        const auto t0 = std::chrono::steady_clock::now();
        auto res = http.Post("/api/checkins", headers, bodies[static_cast<std::size_t>(c)], "application/json");
        const auto t1 = std::chrono::steady_clock::now();
        // A 200 alone is not enough: the answer must also state the number of records sent, as in
        // "recordCount":200.
        if (!res || res->status != 200 || res->body.find("\"recordCount\":" + std::to_string(o.records)) == std::string::npos) {
          ++failures;
          // The counter is atomic, but the map is shared and needs the lock. Cutting the body at
          // 120 characters keeps the kinds short.
          std::lock_guard lock(failure_mutex);
          ++failure_kinds[res ? "HTTP " + std::to_string(res->status) + " " + res->body.substr(0, 120)
                              : "client: " + httplib::to_string(res.error())];
          continue;
        }
        latencies[static_cast<std::size_t>(c)].push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
      }
    });
  }
  // SQLite runs inside the service's process, so its work is already in the service's CPU time and
  // there is no second process to add.
  const pid_t database_pid = cluster ? cluster->postmaster_pid() : -1;
  auto server_cpu = [&] {
    return cpu_seconds(service.pid()) + (database_pid > 0 ? cpu_of_tree(database_pid) : 0.0);
  };
  // Read before the flag is set, which leaves out the work of starting and registering. The
  // waiting clients spin in this process, which is not counted.
  const double cpu_before = server_cpu();
  const auto start = std::chrono::steady_clock::now();
  go = true;
  for (auto& t : threads) t.join();
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Has to come before the service is stopped, as /proc shows nothing for a process that is gone.
  const double cpu_used = server_cpu() - cpu_before;

  std::vector<double> all;
  for (const auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
  std::sort(all.begin(), all.end());
  // Relies on all being sorted. With 1,000 saves, p = 0.50 takes index 500, and the min keeps the
  // index within the list.
  auto pct = [&](double p) {
    if (all.empty()) return 0.0;
    return all[std::min(all.size() - 1, static_cast<std::size_t>(p * static_cast<double>(all.size())))];
  };
  std::cout << std::fixed << std::setprecision(1) << backend << ": " << o.clients << " clients, " << o.records
            << " records per save, " << all.size() << " saves in " << elapsed << " s = "
            << static_cast<double>(all.size()) / elapsed << " saves/s; latency p50 " << pct(0.50) << " ms, p99 "
            << pct(0.99) << " ms, max " << (all.empty() ? 0.0 : all.back()) << " ms; failures " << failures
            << "; server CPU " << cpu_used << " s = " << static_cast<double>(all.size()) / std::max(cpu_used, 0.001)
            << " saves per CPU-second (load average " << load_average() << ")" << std::endl;
  for (const auto& [kind, count] : failure_kinds) std::cout << "  failed " << count << "x: " << kind << "\n";

  // The database's own ceiling: the same saves, parsed once, written straight into the same
  // database by a loop in this process, with the service stopped. SQLite writes one save at a
  // time whatever the threads; PostgreSQL gets as many writers as the service has connections.
  service.stop();
  using namespace corvane::service;
  Storage storage(open_driver(database, 16));
  std::vector<std::pair<std::string, ActivitySave>> saves;
  for (int c = 0; c < o.clients; ++c) {
    // The service stored these registrations earlier, and the direct saves need their ids. at(0)
    // throws if a callsign has none.
    const auto id = storage.registrations_by_callsign("BB" + std::to_string(c) + "BEN").at(0).id;
    // Parsed before the clock starts, so the direct rate covers storage work only.
    auto parsed = parse_checkins(bodies[static_cast<std::size_t>(c)]);
    if (!parsed) throw std::runtime_error("bench body does not parse: " + parsed.error);
    saves.emplace_back(id, std::move(*parsed.value));
  }
  const int writers = backend == "postgresql" ? 16 : 1;
  std::vector<std::vector<double>> direct(static_cast<std::size_t>(writers));
  std::atomic<long> direct_failures{0};
  std::vector<std::thread> loop;
  const auto direct_start = std::chrono::steady_clock::now();
  for (int w = 0; w < writers; ++w) {
    loop.emplace_back([&, w] {
      const auto end = std::chrono::steady_clock::now() + length;
      // Writers start at their own number and step by the number of writers: of 16, writer 3 takes
      // 3, 19, 35 and so on. The remainder wraps this over the nets, so with 50 of them 51 means
      // net 1.
      for (std::size_t i = static_cast<std::size_t>(w); std::chrono::steady_clock::now() < end; i += static_cast<std::size_t>(writers)) {
        const auto& [registration, save] = saves[i % saves.size()];
        const auto t0 = std::chrono::steady_clock::now();
        // An exception leaving a thread would end the whole program, so it is caught here and
        // counted, without a latency.
        try {
          storage.save_activity(registration, save, utc_now_iso());
        } catch (const std::exception&) {
          ++direct_failures;
          continue;
        }
        direct[static_cast<std::size_t>(w)].push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
      }
    });
  }
  for (auto& t : loop) t.join();
  const double direct_elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - direct_start).count();
  std::vector<double> d;
  for (const auto& l : direct) d.insert(d.end(), l.begin(), l.end());
  std::sort(d.begin(), d.end());
  const auto dpct = [&](double p) {
    return d.empty() ? 0.0 : d[std::min(d.size() - 1, static_cast<std::size_t>(p * static_cast<double>(d.size())))];
  };
  // Only successful saves are in either rate, each divided by its own elapsed time.
  const double service_rate = static_cast<double>(all.size()) / elapsed;
  const double direct_rate = static_cast<double>(d.size()) / direct_elapsed;
  std::cout << backend << " direct: " << writers << " writer" << (writers == 1 ? "" : "s") << ", " << d.size()
            << " saves in " << direct_elapsed << " s = " << direct_rate << " saves/s; latency p50 " << dpct(0.50)
            << " ms, p99 " << dpct(0.99) << " ms; failures " << direct_failures << " (load average " << load_average()
            << ")\n";
  // A service rate of 450 against a direct rate of 600 prints 75%. The lower bound avoids dividing
  // by zero when no direct save succeeded.
  std::cout << backend << ": the service reaches " << std::setprecision(0) << 100.0 * service_rate / std::max(direct_rate, 0.001)
            << "% of the database's ceiling" << std::setprecision(1) << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Steps i past the value, so the loop goes on with the next flag.
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) throw std::invalid_argument(a + " needs a value");
      return argv[++i];
    };
    if (a == "--backend") {
      const std::string b = next();
      o.backends = b == "both" ? std::vector<std::string>{"sqlite", "postgresql"} : std::vector<std::string>{b};
    } else if (a == "--clients") o.clients = std::stoi(next());
    else if (a == "--records") o.records = std::stoi(next());
    else if (a == "--seconds") o.seconds = std::stod(next());
    else {
      std::cerr << "usage: corvane_service_bench [--backend sqlite|postgresql|both] [--clients 50] [--records 200] "
                   "[--seconds 10]\n";
      return 2;
    }
  }
  try {
    // One backend after the other, each with its own folder, database and service that end with
    // run(). An exception in one also skips those after it.
    for (const auto& b : o.backends) run(CORVANE_SERVICE_BINARY, b, o);
  } catch (const std::exception& e) {
    std::cerr << "bench failed: " << e.what() << std::endl;
    return 1;
  }
  return 0;
}
