#pragma once

// A private session bus with GNOME Keyring answering the Secret Service, alive as long as this
// object: with_secret_service.sh runs a shell that hands back the bus address and waits on its
// input, which closes when the object goes.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>

namespace corvane::testing_support {

class SecretSession {
 public:
  explicit SecretSession(const std::string& wrapper) {
    int to_child[2];
    int from_child[2];
    if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0)
      throw std::runtime_error("cannot make pipes for the secret session");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("cannot start the secret session");
    if (pid_ == 0) {
      ::dup2(to_child[0], STDIN_FILENO);
      ::dup2(from_child[1], STDOUT_FILENO);
      ::execl(wrapper.c_str(), wrapper.c_str(), "running", "/bin/bash", "-c",
              "printf '%s\\n' \"$DBUS_SESSION_BUS_ADDRESS\"; read -r _", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    input_ = to_child[1];
    output_ = from_child[0];
    address_ = read_line(std::chrono::seconds(60));
    if (address_.empty()) {
      stop();
      throw std::runtime_error("the Secret Service did not start (see with_secret_service.sh's output above)");
    }
  }
  ~SecretSession() { stop(); }
  SecretSession(const SecretSession&) = delete;
  SecretSession& operator=(const SecretSession&) = delete;

  const std::string& address() const { return address_; }

 private:
  std::string read_line(std::chrono::milliseconds limit) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      pollfd p{output_, POLLIN, 0};
      if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return {};
      char c = 0;
      if (::read(output_, &c, 1) != 1) return {};
      if (c == '\n') return line;
      line.push_back(c);
    }
  }

  void stop() {
    if (pid_ <= 0) return;
    ::close(input_);  // the shell's read ends, then the wrapper stops the keyring and the bus
    ::close(output_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::string address_;
};

}  // namespace corvane::testing_support
