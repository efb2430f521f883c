#pragma once

#include <cstdint>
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

// First line of the head split at runs of white space; without a second piece the target is "/".
RequestLine parse_request_line(std::string_view head);

// Buffers one request as it arrives, chunk by chunk, and says when it is complete or must be refused.
class RequestReader {
 public:
  enum class State { NeedMore, Complete, Refused };

  explicit RequestReader(std::size_t cap = kRequestCap) : cap_(cap) {}

  State feed(std::string_view chunk);
  bool empty() const { return buffer_.empty(); }

  // Bytes up to the empty line, or everything received when the peer closed before one arrived.
  std::string_view head() const;
  // Every byte after the empty line, beyond the declared length too.
  std::string_view body() const;
  std::uint64_t content_length() const { return content_length_; }

 private:
  std::size_t cap_;
  std::string buffer_;
  std::optional<std::size_t> head_end_;
  std::size_t searched_ = 0;  // the head end is not in buffer_[0, searched_ - 3)
  std::uint64_t content_length_ = 0;
};

}  // namespace corvane
