// Start-up of the real program: binding first, serving without a display, ending on a signal.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <string>

#include "../test_support.hpp"
#include "host_process.hpp"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using namespace testing_support;

constexpr const char* kBrowserHint = "open http://127.0.0.1:37175/ in a browser";

// Each copy gets its own home folder, so the port is what they compete for, not files on disk.
TEST(StartupTest, SecondCopyCannotBindAndExits) {
  TempDir tmp;
  HostProcess first(HostProcess::Options{.home = tmp.path()});
  TempDir tmp2;
  // Waiting for the port would prove nothing here, because the first copy already has it open.
  HostProcess second(HostProcess::Options{.home = tmp2.path(), .wait_for_port = false});
  ASSERT_TRUE(second.exited_within(10s));
  EXPECT_TRUE(WIFEXITED(second.exit_status()));
  EXPECT_NE(WEXITSTATUS(second.exit_status()), 0);
  EXPECT_EQ(second.error_output(), "failed to bind Corvane WebView server: Address already in use\n");
  // A wait of 0 ms only asks whether the process is still running at this moment.
  EXPECT_FALSE(first.exited_within(0ms));
  EXPECT_EQ(parse_reply(exchange("GET / HTTP/1.1\r\n\r\n").bytes).status, 200);
}

TEST(StartupTest, PortHeldByAnotherProgramGivesTheBindMessage) {
  ASSERT_FALSE(port_open()) << "port 37175 is already in use";
  const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;  // earlier tests leave connections in TIME_WAIT on this port
  ::setsockopt(holder, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(kPort);
  ::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // On Linux two sockets that both set SO_REUSEADDR can bind the same port until one of them
  // listens, so the holder has to listen for the host's bind to fail.
  ASSERT_EQ(::listen(holder, 4), 0);

  TempDir tmp;
  HostProcess host(HostProcess::Options{.home = tmp.path(), .serve_only = false, .wait_for_port = false});
  // The result is stored so that the holder can be closed before the assertion. A failing ASSERT
  // leaves the test at once and would keep the port taken for the tests after it.
  const bool exited = host.exited_within(10s);
  ::close(holder);
  ASSERT_TRUE(exited);
  EXPECT_TRUE(WIFEXITED(host.exit_status()) && WEXITSTATUS(host.exit_status()) != 0);
  // Finding the text at position 0 means the output starts with it, so nothing about a display may
  // be printed before the bind error. The system's reason after the prefix is left open.
  EXPECT_EQ(host.error_output().rfind("failed to bind Corvane WebView server: ", 0), 0u) << host.error_output();
}

TEST(StartupTest, ServeOnlySettingServesAndSaysWhereToLook) {
  TempDir tmp;
  HostProcess host(HostProcess::Options{.home = tmp.path()});
  const std::string err = host.error_output_with(kBrowserHint);
  EXPECT_NE(err.find(kBrowserHint), std::string::npos) << err;
  EXPECT_EQ(parse_reply(exchange("GET / HTTP/1.1\r\n\r\n").bytes).status, 200);
}

struct DisplayCase {
  const char* name;
  std::map<std::string, std::string> env;
};

// GoogleTest finds this overload by argument type and prints the case name in failures instead of
// the raw bytes.
void PrintTo(const DisplayCase& c, std::ostream* os) { *os << c.name; }

class NoDisplayTest : public testing::TestWithParam<DisplayCase> {};

TEST_P(NoDisplayTest, KeepsServingWithOneLineForTheOperator) {
  TempDir tmp;
  HostProcess::Options o{.home = tmp.path(), .env = GetParam().env, .serve_only = false};
  HostProcess host(o);
  EXPECT_EQ(parse_reply(exchange("GET / HTTP/1.1\r\n\r\n").bytes).status, 200);
  const std::string err = host.error_output_with(kBrowserHint);
  EXPECT_FALSE(host.exited_within(0ms));
  EXPECT_NE(err.find(kBrowserHint), std::string::npos) << err;
  // The first and last match coincide when the hint occurs once. They would also agree if it were
  // absent, as both are then npos, hence the check before this one.
  EXPECT_EQ(err.find(kBrowserHint), err.rfind(kBrowserHint)) << "said more than once: " << err;
}

// The names become part of the test names, so they must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Displays, NoDisplayTest,
                         testing::Values(DisplayCase{"none", {}},
                                         DisplayCase{"empty", {{"DISPLAY", ""}}},
                                         DisplayCase{"unreachable", {{"DISPLAY", ":4711"}}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Logout, Ctrl+C and a closed terminal stop the server cleanly: the port is released and the
// program says so and exits with success.
TEST(StartupTest, TerminationSignalsStopTheServerCleanly) {
  // Each round starts a new host on the same port, so a port left open by one signal would also
  // spoil the next round.
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    TempDir tmp;
    HostProcess host(HostProcess::Options{.home = tmp.path()});
    ::kill(host.pid(), signal);
    ASSERT_TRUE(host.exited_within(5s));
    // WIFEXITED tells a handled signal from a process killed by it, for which the exit code has no
    // meaning.
    EXPECT_TRUE(WIFEXITED(host.exit_status()) && WEXITSTATUS(host.exit_status()) == 0) << host.exit_status();
    EXPECT_NE(host.error_output().find("Corvane stopped."), std::string::npos) << host.error_output();
    EXPECT_FALSE(port_open());
  }
}

}  // namespace
}  // namespace corvane
