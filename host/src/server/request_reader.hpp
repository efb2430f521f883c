#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "server/limits.hpp"

namespace corvane {

// Content length declared in a head: the first line "content-length: [+]digits" (name in any case,
// value fitting 64 bits) counts; other lines are skipped; none gives 0.
std::uint64_t content_length_from_head(std::string_view head);

struct RequestLine {
  std::string method;
  std::string target;
};

// The first two pieces of the first line as raw bytes; `target` is empty when there is none.
struct RawRequestLine {
  std::string_view method;
  std::string_view target;
};
RawRequestLine raw_request_line(std::string_view head);

// First line of the head split at runs of white space; without a second piece the target is "/".
RequestLine parse_request_line(std::string_view head);

// Bytes of request bodies kept by all connections together.
class BodyBudget {
 public:
  explicit BodyBudget(std::size_t limit) : limit_(limit) {}
  bool take(std::size_t n);
  void give(std::size_t n) { used_.fetch_sub(n); }
  std::size_t used() const { return used_.load(); }

 private:
  std::size_t limit_;
  std::atomic<std::size_t> used_{0};
};

// Buffers one request as it arrives, chunk by chunk, and says when it is complete or must be refused.
class RequestReader {
 public:
  enum class State { NeedMore, Complete, Refused };
  // Decided once the head is complete, before any body byte is kept.
  enum class BodyUse { Refuse, Discard, Keep };
  using HeadCheck = std::function<BodyUse(std::string_view head)>;

  struct Limits {
    std::size_t request = kRequestCap;
    std::size_t head = kHeadCap;
    std::size_t target = kTargetCap;
  };

  explicit RequestReader(std::size_t cap = kRequestCap) : RequestReader(Limits{.request = cap}, {}) {}
  // Without a check every body is kept; without a budget bodies are limited by the cap alone.
  RequestReader(Limits limits, HeadCheck check, BodyBudget* budget = nullptr);
  ~RequestReader();
  RequestReader(const RequestReader&) = delete;
  RequestReader& operator=(const RequestReader&) = delete;

  State feed(std::string_view chunk);
  bool empty() const { return received_ == 0; }
  bool head_complete() const { return head_end_.has_value(); }

  // Bytes up to the empty line, or everything received when the peer closed before one arrived.
  std::string_view head() const;
  // Every kept byte after the empty line, beyond the declared length too; empty when discarded.
  std::string_view body() const;
  std::uint64_t content_length() const { return content_length_; }

 private:
  State on_head_end(std::size_t at);
  State body_progress();

  Limits limits_;
  HeadCheck check_;
  BodyBudget* budget_;
  std::string buffer_;
  std::optional<std::size_t> head_end_;
  std::size_t searched_ = 0;  // the head end is not in buffer_[0, searched_ - 3)
  std::uint64_t content_length_ = 0;
  std::size_t received_ = 0;       // every byte fed
  std::size_t body_received_ = 0;  // bytes after the empty line, kept or not
  std::size_t budget_taken_ = 0;
  BodyUse body_use_ = BodyUse::Keep;
};

}  // namespace corvane
