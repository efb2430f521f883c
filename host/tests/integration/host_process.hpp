#pragma once

// Starts the real corvane program for tests and talks to it over raw loopback sockets.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace corvane::testing_support {

inline constexpr std::uint16_t kPort = 37175;

// The index page of the stand-in consoles the integration tests serve.
inline const std::string kTestConsoleIndex = "<!doctype html><title>test console</title>";

// A connected client socket; closed on destruction.
class Client {
 public:
  Client() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(kPort);
    ::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      if (fd_ >= 0) ::close(fd_);
      throw std::runtime_error("cannot connect to 127.0.0.1:37175");
    }
  }
  ~Client() {
    if (fd_ >= 0) ::close(fd_);
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // False when the server has already gone away.
  bool send(std::string_view data) {
    while (!data.empty()) {
      const ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  void finish_sending() { ::shutdown(fd_, SHUT_WR); }

  // Whether bytes (or the end) arrive within `wait`.
  bool readable_within(std::chrono::milliseconds wait) {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(wait.count())) > 0;
  }

  struct Received {
    std::string bytes;
    bool closed = false;  // the server closed (end of stream or reset)
  };

  // Everything until the server closes, or until `limit` passes.
  Received read_all(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    Received r;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    char buf[65536];
    while (true) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return r;
      pollfd p{fd_, POLLIN, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return r;
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        r.closed = true;
        return r;
      }
      r.bytes.append(buf, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_ = -1;
};

inline bool port_open() {
  try {
    Client c;
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// One request on a fresh connection; the sending side is closed after it.
inline Client::Received exchange(std::string_view request, bool close_sending = true) {
  Client c;
  c.send(request);
  if (close_sending) c.finish_sending();
  return c.read_all();
}

struct ParsedReply {
  int status = 0;
  std::string head;
  std::string body;
  std::map<std::string, std::string> headers;
};

inline ParsedReply parse_reply(const std::string& bytes) {
  ParsedReply r;
  const std::size_t end = bytes.find("\r\n\r\n");
  if (end == std::string::npos) return r;
  r.head = bytes.substr(0, end + 4);
  r.body = bytes.substr(end + 4);
  if (r.head.rfind("HTTP/1.1 ", 0) == 0) r.status = std::stoi(r.head.substr(9, 3));
  std::size_t pos = r.head.find("\r\n") + 2;
  while (pos < end) {
    const std::size_t eol = r.head.find("\r\n", pos);
    const std::string line = r.head.substr(pos, eol - pos);
    const std::size_t colon = line.find(": ");
    if (colon != std::string::npos) r.headers[line.substr(0, colon)] = line.substr(colon + 2);
    pos = eol + 2;
  }
  return r;
}

// The program running with a HOME and working folder of the test's choice, without a window.
class HostProcess {
 public:
  struct Options {
    std::filesystem::path home;
    std::filesystem::path working_folder;
    std::map<std::string, std::string> env;        // added or replaced
    std::vector<std::string> unset = {"DISPLAY", "WAYLAND_DISPLAY"};
    bool serve_only = true;
    bool wait_for_port = true;
    std::filesystem::path program;  // empty: the program of this build
  };

  explicit HostProcess(Options options) {
    if (options.wait_for_port && port_open()) {
      throw std::runtime_error("port 37175 is already in use; stop the other Corvane first");
    }
    std::map<std::string, std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string kv(*e);
      const std::size_t eq = kv.find('=');
      if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (const auto& name : options.unset) env.erase(name);
    env["HOME"] = options.home.string();
    if (options.serve_only) env["CORVANE_SERVE_ONLY"] = "1";
    for (const auto& [k, v] : options.env) env[k] = v;
    std::vector<std::string> env_text;
    for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& s : env_text) envp.push_back(s.data());
    envp.push_back(nullptr);

    stderr_path_ = options.home / ".corvane-stderr.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, stderr_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (!options.working_folder.empty()) {
      posix_spawn_file_actions_addchdir_np(&actions, options.working_folder.c_str());
    }
    std::string program = options.program.empty() ? std::string(CORVANE_BINARY) : options.program.string();
    char* argv[] = {program.data(), nullptr};
    const int rc = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + program + ": " + std::strerror(rc));
    if (options.wait_for_port) wait_until_listening();
  }

  ~HostProcess() { stop(); }
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;

  pid_t pid() const { return pid_; }

  void wait_until_listening(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (port_open()) return;
      if (exited_within(std::chrono::milliseconds(0))) {
        throw std::runtime_error("corvane exited before listening: " + error_output());
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    throw std::runtime_error("corvane did not start listening");
  }

  // Whether the process ended within `wait`; its status is then in exit_status().
  bool exited_within(std::chrono::milliseconds wait) {
    if (!running_) return true;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (true) {
      int status = 0;
      const pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        running_ = false;
        status_ = status;
        return true;
      }
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  int exit_status() const { return status_; }

  std::string error_output() const {
    std::ifstream in(stderr_path_);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  // The error output once it holds `text` (lines can follow the port's opening), or as it is
  // after `limit`.
  std::string error_output_with(std::string_view text, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string out = error_output();
    while (out.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      out = error_output();
    }
    return out;
  }

  void stop() {
    if (!running_) return;
    ::kill(pid_, SIGTERM);
    if (!exited_within(std::chrono::seconds(10))) {
      ::kill(pid_, SIGKILL);
      exited_within(std::chrono::seconds(10));
    }
  }

 private:
  pid_t pid_ = -1;
  bool running_ = true;
  int status_ = 0;
  std::filesystem::path stderr_path_;
};

}  // namespace corvane::testing_support
