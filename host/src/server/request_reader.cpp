#include "server/request_reader.hpp"

#include <limits>

#include "server/text.hpp"

namespace corvane {

namespace {

constexpr std::string_view kHeadEnd = "\r\n\r\n";

std::optional<std::uint64_t> parse_length_value(std::string_view value) {
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (const char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (n > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

}  // namespace

std::uint64_t content_length_from_head(std::string_view head) {
  const std::string text = utf8_lossy(head);
  for (const std::string_view line : split_lines(text)) {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (!ascii_iequals(trim_unicode_space(line.substr(0, colon)), "content-length")) continue;
    if (const auto n = parse_length_value(trim_unicode_space(line.substr(colon + 1)))) return *n;
  }
  return 0;
}

RequestLine parse_request_line(std::string_view head) {
  std::string_view first = head.substr(0, head.find('\n'));
  if (!first.empty() && first.back() == '\r') first.remove_suffix(1);
  const std::string text = utf8_lossy(first);
  const auto pieces = split_unicode_space(text);
  RequestLine line;
  if (!pieces.empty()) line.method = std::string(pieces[0]);
  line.target = pieces.size() > 1 ? std::string(pieces[1]) : std::string("/");
  return line;
}

RequestReader::State RequestReader::feed(std::string_view chunk) {
  buffer_.append(chunk);
  if (!head_end_) {
    if (buffer_.size() < kHeadEnd.size()) return State::NeedMore;
    // Resume where the last search stopped: an end split across chunks is still found.
    const std::size_t from = searched_ >= kHeadEnd.size() - 1 ? searched_ - (kHeadEnd.size() - 1) : 0;
    const std::size_t at = buffer_.find(kHeadEnd, from);
    searched_ = buffer_.size();
    if (at == std::string::npos) return buffer_.size() > cap_ ? State::Refused : State::NeedMore;
    head_end_ = at;
    content_length_ = content_length_from_head(std::string_view(buffer_).substr(0, at));
    if (content_length_ > cap_) return State::Refused;
  }
  if (buffer_.size() - *head_end_ - kHeadEnd.size() >= content_length_) return State::Complete;
  return buffer_.size() > cap_ ? State::Refused : State::NeedMore;
}

std::string_view RequestReader::head() const {
  const std::string_view all(buffer_);
  return head_end_ ? all.substr(0, *head_end_) : all;
}

std::string_view RequestReader::body() const {
  if (!head_end_) return {};
  return std::string_view(buffer_).substr(*head_end_ + kHeadEnd.size());
}

}  // namespace corvane
