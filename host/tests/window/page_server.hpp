/*
 * Answers requests from a fixed map of pages and keeps the body of each POST under /report/ by
 * name, so that a test can wait for what a page has to say. The server's thread reads and answers
 * while the test's thread waits in report(), and one mutex guards the reports they share. A report
 * stays until forget_reports() clears it, so a test that runs the same probe twice must clear them
 * in between.
 */
#pragma once

// A small HTTP server on 127.0.0.1 (any free port) for window tests: serves pages of another
// origin and collects what test pages report.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "../loopback_listener.hpp"

namespace corvane::testing_support {

class PageServer {
 public:
  struct Page {
    std::string type;
    std::string body;
  };

  // One connection at a time, on the server's own thread.
  explicit PageServer(std::map<std::string, Page> pages) : pages_(std::move(pages)) {
    // Started in the constructor's body, when the mutex, the condition and the reports declared
    // below thread_ already exist.
    thread_ = std::thread([this] {
      listener_.accept_each([this](int fd) {
        handle(fd);
        ::close(fd);
      });
    });
  }

  ~PageServer() {
    // Stopped before the join, which waits for accept_each to return.
    listener_.stop();
    thread_.join();
  }

  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;

  std::string origin() const { return listener_.origin(); }

  // The body a page posted to /report/<name>, waiting up to `limit` for it.
  std::optional<std::string> report(const std::string& name, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    // The predicate also finds a report that came before this call, and a limit of 0ms just asks
    // whether it is there now. Reading does not remove it.
    if (!arrived_.wait_for(lock, limit, [&] { return reports_.count(name) > 0; })) return std::nullopt;
    return reports_[name];
  }

  void forget_reports() {
    std::lock_guard lock(mutex_);
    reports_.clear();
  }

 private:
  void handle(int fd) {
    std::string request;
    char buf[8192];
    // Unknown until the blank line after the headers is in; with that at 120 and a Content-Length
    // of 15, it becomes 120 + 4 + 15 = 139 bytes.
    std::size_t need = std::string::npos;
    while (request.size() < need) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 5000) <= 0) return;
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      request.append(buf, static_cast<std::size_t>(n));
      const std::size_t end = request.find("\r\n\r\n");
      if (end != std::string::npos && need == std::string::npos) {
        std::size_t length = 0;
        for (const char* name : {"Content-Length: ", "content-length: "}) {
          const std::size_t at = request.find(name);
          // A match past the headers belongs to the body and does not count.
          if (at != std::string::npos && at < end) length = std::stoul(request.substr(at + std::strlen(name)));
        }
        need = end + 4 + length;
      }
    }
    const std::size_t space = request.find(' ');
    const std::string method = request.substr(0, space);
    // "POST /report/top?x=1 HTTP/1.1" has spaces at 4 and 20, so 15 characters are taken; without
    // the query the path is "/report/top", and the report's name "top".
    std::string path = request.substr(space + 1, request.find(' ', space + 1) - space - 1);
    path = path.substr(0, path.find('?'));
    Page reply{"text/plain", "not found"};
    int status = 404;
    if (method == "POST" && path.rfind("/report/", 0) == 0) {
      {
        std::lock_guard lock(mutex_);
        reports_[path.substr(8)] = request.substr(request.find("\r\n\r\n") + 4);
      }
      arrived_.notify_all();
      reply = {"text/plain", "ok"};
      status = 200;
    } else if (const auto it = pages_.find(path); it != pages_.end()) {
      reply = it->second;
      status = 200;
    }
    const std::string head = "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Not Found") +
                             "\r\nContent-Type: " + reply.type + "\r\nContent-Length: " +
                             std::to_string(reply.body.size()) +
                             "\r\nAccess-Control-Allow-Origin: *\r\nConnection: close\r\n\r\n";
    const std::string all = head + reply.body;
    ::send(fd, all.data(), all.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
  }

  std::map<std::string, Page> pages_;
  LoopbackListener listener_{16};
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::map<std::string, std::string> reports_;
};

}  // namespace corvane::testing_support
