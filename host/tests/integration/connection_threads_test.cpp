// The real program's connection threads: bursts of short connections are all answered with the
// threads kept within the connection limit, and threads waiting for their next connection never
// hold up a stop.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../test_support.hpp"
#include "host_process.hpp"
#include "server/connection_workers.hpp"
#include "server/limits.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace testing_support;

const std::string kIndex = "<!doctype html><title>test console</title>";
constexpr std::size_t kClients = 100;
constexpr std::size_t kRequestsPerClient = 20;

// The program's connection threads, told by their name from its own and its libraries' threads.
std::size_t threads_of(pid_t pid) {
  std::size_t threads = 0;
  std::error_code ec;
  for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec);
       !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::ifstream comm(it->path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name == kConnectionThreadName) ++threads;
  }
  return threads;
}

class ConnectionThreadsTest : public testing::Test {
 protected:
  void SetUp() override {
    write_file(work() / "dist" / "index.html", kIndex);
    fs::create_directories(home());
    host_.emplace(HostProcess::Options{.home = home(), .working_folder = work()});
  }

  fs::path work() const { return tmp_.path() / "work"; }
  fs::path home() const { return tmp_.path() / "home"; }

  TempDir tmp_;
  std::optional<HostProcess> host_;
};

TEST_F(ConnectionThreadsTest, BurstOfShortConnectionsIsAnsweredWithThreadsWithinTheLimit) {
  std::atomic<std::size_t> answered{0};
  std::atomic<std::size_t> most_threads{0};
  std::vector<std::thread> clients;
  for (std::size_t c = 0; c < kClients; ++c) {
    clients.emplace_back([&] {
      for (std::size_t r = 0; r < kRequestsPerClient; ++r) {
        try {
          const auto reply = parse_reply(exchange("GET / HTTP/1.1\r\nHost: 127.0.0.1:37175\r\n\r\n").bytes);
          if (reply.status == 200 && reply.body == kIndex) ++answered;
        } catch (const std::exception&) {
          // Not answered; counted by its absence.
        }
        const std::size_t now = threads_of(host_->pid());
        std::size_t seen = most_threads.load();
        while (now > seen && !most_threads.compare_exchange_weak(seen, now)) {
        }
      }
    });
  }
  for (auto& client : clients) client.join();

  EXPECT_EQ(answered.load(), kClients * kRequestsPerClient);
  EXPECT_LE(most_threads.load(), kMaxConnections);
  EXPECT_GT(threads_of(host_->pid()), 0u) << "no thread waits for the next connection";
  EXPECT_FALSE(host_->exited_within(0ms));
}

TEST_F(ConnectionThreadsTest, ThreadsWaitingForTheNextConnectionDoNotHoldUpTheStop) {
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(parse_reply(exchange("GET / HTTP/1.1\r\nHost: 127.0.0.1:37175\r\n\r\n").bytes).body, kIndex);
  }
  ::kill(host_->pid(), SIGTERM);
  // Well below the time a waiting thread waits.
  ASSERT_TRUE(host_->exited_within(5s));
  EXPECT_TRUE(WIFEXITED(host_->exit_status()) && WEXITSTATUS(host_->exit_status()) == 0) << host_->exit_status();
  EXPECT_NE(host_->error_output().find("Corvane stopped."), std::string::npos) << host_->error_output();
  EXPECT_FALSE(port_open());
}

}  // namespace
}  // namespace corvane
