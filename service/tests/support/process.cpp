/*
 * Starts child programs with a chosen environment and folder, captures their output through pipes
 * and collects their exit codes. run_command stays until the program ends, while ServiceProcess
 * leaves it running and drains its stderr on a thread. That thread and the constructor share
 * errors_ under mutex_, and both classes of use rely on spawn and wait_exit.
 */
#include "support/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <regex>
#include <stdexcept>

namespace corvane::service::testing_support {
namespace {

std::vector<std::string> environment_lines(const Environment& env) {
  std::vector<std::string> lines;
  bool has_path = false;
  for (const auto& [k, v] : env) {
    lines.push_back(k + "=" + v);
    has_path = has_path || k == "PATH";
  }
  if (!has_path) {
    const char* path = std::getenv("PATH");
    lines.push_back(std::string("PATH=") + (path ? path : "/usr/bin:/bin"));
  }
  // Sanitizer settings of the test run reach the program too.
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    // A value given by the caller wins over the inherited one.
    if (const char* v = std::getenv(name); v && !env.count(name)) lines.push_back(std::string(name) + "=" + v);
  }
  return lines;
}

pid_t spawn(const std::vector<std::string>& argv, const Environment& env, const std::filesystem::path& folder,
            int out_fd, int err_fd) {
  // These strings must live until execve, since c_env only points into them. Everything is built
  // before fork because the child of a threaded process may make only async-signal-safe calls.
  auto env_lines = environment_lines(env);
  std::vector<char*> c_argv;
  for (const auto& a : argv) c_argv.push_back(const_cast<char*>(a.c_str()));
  c_argv.push_back(nullptr);
  std::vector<char*> c_env;
  for (auto& e : env_lines) c_env.push_back(e.data());
  c_env.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // Exit code 126 means the folder could not be entered, 127 below that the program could not be
    // started. _exit skips the exit handlers copied from the parent.
    if (!folder.empty() && chdir(folder.c_str()) != 0) _exit(126);
    const int null_in = open("/dev/null", O_RDONLY);
    dup2(null_in, 0);
    // The copies made by dup2 stay open across execve, while the close-on-exec originals vanish.
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    execve(c_argv[0], c_argv.data(), c_env.data());
    _exit(127);
  }
  return pid;
}

int wait_exit(pid_t pid, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(pid, &status, WNOHANG);
    // A death by signal becomes 128 plus its number, so SIGKILL (9) gives 137.
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (done < 0) return -1;
    if (std::chrono::steady_clock::now() >= until) {
      kill(pid, SIGKILL);
      // Waiting again after the kill reaps the child, so no zombie stays behind.
      waitpid(pid, &status, 0);
      return -1;
    }
    // Polling the child's exit is the only portable wait with a limit.
    usleep(5000);
  }
}

}  // namespace

CommandResult run_command(const std::vector<std::string>& argv, const Environment& env,
                          const std::filesystem::path& folder, std::chrono::seconds limit) {
  int out_pipe[2];
  int err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = spawn(argv, env, folder, out_pipe[1], err_pipe[1]);
  // The parent must drop its write ends, or the reads below would never see the end of the output.
  close(out_pipe[1]);
  close(err_pipe[1]);
  CommandResult result;
  // Both pipes are watched together, so a child that fills one cannot block while the parent waits
  // on the other.
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  int open_fds = 2;
  const auto until = std::chrono::steady_clock::now() + limit;
  while (open_fds > 0 && std::chrono::steady_clock::now() < until) {
    if (poll(fds, 2, 200) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buffer[4096];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n <= 0) {
        close(fds[i].fd);
        // poll skips negative descriptors, so a finished pipe stays in the array.
        fds[i].fd = -1;
        --open_fds;
      } else {
        (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
      }
    }
  }
  for (auto& f : fds) {
    if (f.fd >= 0) close(f.fd);
  }
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
  // Output that ends after 2 of 60 seconds leaves 58 for the exit; once the limit has passed, the
  // child still gets 100 ms before it is killed.
  result.exit_code = wait_exit(pid, std::max(left, std::chrono::milliseconds(100)));
  return result;
}

ServiceProcess::ServiceProcess(Options options) {
  int err_pipe[2];
  if (pipe2(err_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const int null_out = options.stdout_path.empty()
                           ? open("/dev/null", O_WRONLY | O_CLOEXEC)
                           : open(options.stdout_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  pid_ = spawn({options.binary}, options.env, options.folder, null_out, err_pipe[1]);
  close(null_out);
  close(err_pipe[1]);
  // The thread owns the read end and closes it.
  reader_ = std::thread([this, fd = err_pipe[0]] { read_errors(fd); });

  // The service names its port on stderr once it listens.
  const std::regex listening(R"(listening on http://[^:]+:(\d+))");
  const auto until = std::chrono::steady_clock::now() + options.start_limit;
  std::unique_lock lock(mutex_);
  while (std::chrono::steady_clock::now() < until) {
    std::smatch m;
    if (std::regex_search(errors_, m, listening)) {
      port_ = std::stoi(m[1]);
      return;
    }
    lock.unlock();
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      // Joining first makes errors() complete, and a thread still joinable when the constructor
      // throws would end the whole test program.
      if (reader_.joinable()) reader_.join();
      throw std::runtime_error("the service ended at start (exit " + std::to_string(*exit_code_) + "): " + errors());
    }
    lock.lock();
    // Wakes on new text, or after 50 ms to check whether the service has died.
    written_.wait_for(lock, std::chrono::milliseconds(50));
  }
  // stop() joins the reader, which needs this mutex to finish.
  lock.unlock();
  stop();
  throw std::runtime_error("the service did not start listening: " + errors());
}

ServiceProcess::~ServiceProcess() { stop(); }

void ServiceProcess::read_errors(int fd) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::lock_guard lock(mutex_);
    errors_.append(buffer, static_cast<std::size_t>(n));
    written_.notify_all();
  }
  close(fd);
}

std::string ServiceProcess::errors() const {
  std::lock_guard lock(mutex_);
  return errors_;
}

int ServiceProcess::stop(std::chrono::seconds limit) {
  // Once an exit code is stored the process is reaped and its id may be reused, so later calls
  // send no signal.
  if (!exit_code_ && pid_ > 0) {
    kill(pid_, SIGTERM);
    exit_code_ = wait_exit(pid_, limit);
  }
  if (reader_.joinable()) reader_.join();
  return exit_code_.value_or(-1);
}

}  // namespace corvane::service::testing_support
