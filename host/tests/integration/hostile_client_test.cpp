// The real program under clients that are careless or hostile: it keeps its limits, never ends,
// and serves the console again soon after they stop.
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "../test_support.hpp"
#include "host_process.hpp"
#include "server/limits.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace testing_support;

// Must not fall below kMaxConnections, or the host could never fill up and the exact count below
// would not be reached.
constexpr std::size_t kIdleSockets = 1100;
constexpr std::size_t kParallelHostile = 20;
constexpr std::size_t kHostileSize = 20 * 1024 * 1024;
// Twenty clients sending 20 MiB each come to 409600 KiB, so this bound can only hold if the host
// does not keep all of their data in memory at once.
constexpr std::size_t kResidentLimitKib = 300 * 1000;

// A connection started without waiting for it to be accepted.
int connect_without_waiting() {
  // Non-blocking, so connect() returns while the handshake is still under way and its result is
  // not looked at. The caller owns the descriptor and has to close it.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(kPort);
  ::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
  ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  return fd;
}

// Counts the links in the process's fd folder whose text starts with "socket:". With the
// error_code overloads, a folder that cannot be opened gives 0, and a descriptor closed between
// listing and reading is simply not counted.
std::size_t open_sockets_of(pid_t pid) {
  std::size_t sockets = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code link_ec;
    if (fs::read_symlink(entry.path(), link_ec).string().rfind("socket:", 0) == 0) ++sockets;
  }
  return sockets;
}

// VmHWM is the kernel's high-water mark of resident memory in kB, so one reading after the load
// still shows the peak. A line such as "VmHWM:   123456 kB" gives 123456, because stoul skips the
// leading blanks and stops at the unit. The result is empty if the file or the line is not there.
std::optional<std::size_t> resident_peak_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stoul(line.substr(6));
  }
  return std::nullopt;
}

// Whether the console's page comes back within `limit`, asking again until it does.
bool console_loads_within(std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    try {
      Client c;
      c.send("GET / HTTP/1.1\r\nHost: 127.0.0.1:37175\r\n\r\n");
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (parse_reply(c.read_all(std::max(left, 1ms)).bytes).body == kTestConsoleIndex) return true;
    } catch (const std::exception&) {
      std::this_thread::sleep_for(50ms);
    }
  }
  return false;
}

class HostileClientTest : public testing::Test {
 protected:
  void SetUp() override {
    // The test itself holds more sockets than the usual soft limit.
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
    write_file(work() / "dist" / "index.html", kTestConsoleIndex);
    fs::create_directories(home());
  }

  // Kept apart from SetUp so that a test can choose the environment. The folders made in SetUp
  // have to exist by now.
  void start(std::map<std::string, std::string> env = {}) {
    host_.emplace(HostProcess::Options{.home = home(), .working_folder = work(), .env = std::move(env)});
  }

  fs::path work() const { return tmp_.path() / "work"; }
  fs::path home() const { return tmp_.path() / "home"; }

  // Declared before host_ and so destroyed after it: the program is gone before the folder it runs
  // in.
  TempDir tmp_;
  std::optional<HostProcess> host_;
};

TEST_F(HostileClientTest, ManyIdleSocketsHoldAtMostTheLimitAndTheConsoleLoadsOnceTheyClose) {
  start();
  std::vector<int> idle;
  for (std::size_t i = 0; i < kIdleSockets; ++i) idle.push_back(connect_without_waiting());

  // The host takes its share of them and no more.
  const std::size_t most = kMaxConnections + 1;  // and the listener
  // Connections are taken over time, so the count is polled until it reaches the limit. The
  // deadline keeps a host that never gets there from hanging the test.
  const auto saturated_by = std::chrono::steady_clock::now() + 10s;
  while (open_sockets_of(host_->pid()) < most && std::chrono::steady_clock::now() < saturated_by) {
    std::this_thread::sleep_for(20ms);
  }
  // Samples for about half a second and keeps the highest value, so a brief overshoot counts as
  // well. The equality then fails for a host that takes too few and for one that takes too many.
  std::size_t highest = 0;
  for (int i = 0; i < 25; ++i) {
    highest = std::max(highest, open_sockets_of(host_->pid()));
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(highest, most);
  EXPECT_FALSE(host_->exited_within(0ms));

  for (const int fd : idle) ::close(fd);
  EXPECT_TRUE(console_loads_within(15s));
  EXPECT_FALSE(host_->exited_within(0ms));
}

TEST_F(HostileClientTest, HeadTrickledByteByByteIsCutOff) {
  start();
  Client slow;
  // The blank line that would end the head is never sent, and the trickled bytes only lengthen the
  // X-Slow value.
  ASSERT_TRUE(slow.send("GET / HTTP/1.1\r\nX-Slow: "));
  const auto started = std::chrono::steady_clock::now();
  // Never idle long, but never finished: only the deadline for the whole head can end it.
  while (!slow.readable_within(500ms)) {
    // The wait in the loop condition sets the pace at one byte every half second. A failed send
    // means that the host has already closed, which is the awaited outcome.
    if (!slow.send("x")) break;
    ASSERT_LT(std::chrono::steady_clock::now() - started, kHeadTimeout + 10s) << "still open";
  }
  const auto r = slow.read_all(5s);
  EXPECT_TRUE(r.closed);
  // The cut-off is silent: no error status is sent before the close.
  EXPECT_EQ(r.bytes, "");
  EXPECT_TRUE(console_loads_within(5s));
}

struct RefusedHeadCase {
  std::string name;
  std::string head;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in place of the raw
// bytes of the struct.
void PrintTo(const RefusedHeadCase& c, std::ostream* os) { *os << c.name; }

class RefusedHeadTest : public HostileClientTest, public testing::WithParamInterface<RefusedHeadCase> {};

// Refused on its head: closed at once, before the client has sent a byte of its body.
TEST_P(RefusedHeadTest, IsClosedBeforeTheBodyIsSent) {
  start();
  Client c;
  ASSERT_TRUE(c.send(GetParam().head));
  // Nothing more is sent and the client's side stays open, so a host that waited for the declared
  // body would leave the connection open past the five seconds.
  const auto r = c.read_all(5s);
  EXPECT_TRUE(r.closed) << "the host waited for the body";
  EXPECT_EQ(r.bytes, "");
}

// Each head is meant to break one rule: the foreign origin comes with a good Host, and the foreign
// Host comes without an Origin. The long target is "/" plus kTargetCap letters, one character over
// the cap. All three declare a body, so closing early is distinguishable from waiting for it.
INSTANTIATE_TEST_SUITE_P(
    Heads, RefusedHeadTest,
    testing::Values(RefusedHeadCase{"foreign_origin",
                                    "POST /api/local-file HTTP/1.1\r\nHost: 127.0.0.1:37175\r\n"
                                    "Origin: http://evil.example\r\nContent-Length: 10485760\r\n\r\n"},
                    RefusedHeadCase{"foreign_host",
                                    "POST /api/local-file HTTP/1.1\r\nHost: rebind.example:37175\r\n"
                                    "Content-Length: 10485760\r\n\r\n"},
                    RefusedHeadCase{"target_too_long",
                                    "GET /" + std::string(kTargetCap, 'a') + " HTTP/1.1\r\nContent-Length: 10\r\n\r\n"}),
    [](const auto& info) { return info.param.name; });

struct FloodCase {
  std::string name;
  std::string head;        // sent first
  std::string repeated;    // then this, up to the hostile size
};

void PrintTo(const FloodCase& c, std::ostream* os) { *os << c.name; }

class FloodTest : public HostileClientTest, public testing::WithParamInterface<FloodCase> {};

TEST_P(FloodTest, ParallelHugeRequestsLeaveTheHostSmallAndServing) {
  // Freed memory is handed back at once, so the peak shows what the program itself holds.
  start({{"ASAN_OPTIONS", "quarantine_size_mb=8"}});
  std::string payload = GetParam().head;
  // Reserving first avoids repeated copying while the text grows to 20 MiB in steps of one or two
  // bytes.
  payload.reserve(GetParam().head.size() + kHostileSize);
  while (payload.size() < GetParam().head.size() + kHostileSize) payload += GetParam().repeated;

  std::vector<std::thread> clients;
  for (std::size_t i = 0; i < kParallelHostile; ++i) {
    // The threads share one payload by reference and only read it, which is valid because they are
    // joined before it goes out of scope. The catch is needed since an exception that leaves a
    // thread function ends the whole test process, and being cut off by the host is a normal
    // outcome here.
    clients.emplace_back([&] {
      try {
        Client c;
        c.send(payload);
        c.finish_sending();
        c.read_all(30s);
      } catch (const std::exception&) {
      }
    });
  }
  for (auto& t : clients) t.join();

  EXPECT_FALSE(host_->exited_within(0ms)) << host_->error_output();
  const auto peak = resident_peak_kib(host_->pid());
  ASSERT_TRUE(peak.has_value());
  EXPECT_LT(*peak, kResidentLimitKib) << *peak / 1000 << " MB at the peak";
  EXPECT_TRUE(console_loads_within(15s));
}

// The first shape never contains the sequence \r\n\r\n, and the second never ends its request
// line. The third has a complete head and exactly the declared 20971520 body bytes, all of them
// opening brackets, so it reaches the JSON reader with extreme nesting.
INSTANTIATE_TEST_SUITE_P(
    Shapes, FloodTest,
    testing::Values(FloodCase{"blank_line_head", "GET / HTTP/1.1\r\n", "\n"},
                    FloodCase{"long_target", "GET ", "/a"},
                    FloodCase{"nested_json_body",
                              "POST /api/local-file HTTP/1.1\r\nHost: 127.0.0.1:37175\r\nOrigin: http://127.0.0.1:37175\r\n"
                              "Content-Length: " + std::to_string(kHostileSize) + "\r\n\r\n",
                              "["}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace corvane
