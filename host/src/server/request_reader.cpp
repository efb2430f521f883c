/*
 * Collects one request from chunks of any size and refuses it once a limit is passed. `feed`
 * appends until the empty line is found, then `on_head_end` checks the head and settles what
 * becomes of the body; later chunks only add to the body. Unless refused earlier, both paths end
 * in `body_progress`, which compares the bytes received with the declared length. Kept body bytes
 * are charged to the shared budget, if there is one, until the reader is destroyed.
 */
#include "server/request_reader.hpp"

#include <limits>

#include "server/text.hpp"

namespace corvane {

namespace {

constexpr std::string_view kHeadEnd = "\r\n\r\n";

std::optional<std::uint64_t> parse_length_value(std::string_view value) {
  // One plus sign is allowed: `+12` gives 12, while `+`, `++1` and `-1` give nothing.
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (const char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so n cannot wrap: after 1844674407370955161 a 5 still fits and a
    // 6 is rejected.
    if (n > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

}  // namespace

std::uint64_t content_length_from_head(std::string_view head) {
  std::uint64_t length = 0;
  for_each_line(head, [&](std::size_t, std::string_view line) {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return true;
    if (!ascii_iequals(trim_unicode_space(line.substr(0, colon)), "content-length")) return true;
    const auto n = parse_length_value(trim_unicode_space(line.substr(colon + 1)));
    if (!n) return true;
    length = *n;
    return false;
  });
  return length;
}

RawRequestLine raw_request_line(std::string_view head) {
  std::string_view first = head.substr(0, head.find('\n'));
  if (!first.empty() && first.back() == '\r') first.remove_suffix(1);
  const auto pieces = first_pieces(first, 2);
  RawRequestLine line;
  if (!pieces.empty()) line.method = pieces[0];
  if (pieces.size() > 1) line.target = pieces[1];
  return line;
}

RequestLine parse_request_line(std::string_view head) {
  const RawRequestLine raw = raw_request_line(head);
  RequestLine line;
  line.method = utf8_lossy(raw.method);
  line.target = raw.target.empty() ? std::string("/") : utf8_lossy(raw.target);
  return line;
}

bool BodyBudget::take(std::size_t n) {
  std::size_t used = used_.load();
  do {
    // Written as a subtraction so that used + n cannot overflow. A failed exchange reloads `used`,
    // and this test is then repeated against the new total.
    if (n > limit_ - used) return false;
  } while (!used_.compare_exchange_weak(used, used + n));
  return true;
}

RequestReader::RequestReader(Limits limits, HeadCheck check, BodyBudget* budget)
    : limits_(limits), check_(std::move(check)), budget_(budget) {}

RequestReader::~RequestReader() {
  // The budget must outlive the reader. Only successful takes are counted, so exactly those bytes
  // go back.
  if (budget_ != nullptr) budget_->give(budget_taken_);
}

RequestReader::State RequestReader::feed(std::string_view chunk) {
  received_ += chunk.size();
  if (head_end_) {
    body_received_ += chunk.size();
    if (body_use_ == BodyUse::Keep) {
      // `body_received_` already includes this chunk, so the chunk that completes the body may
      // pass the cap.
      if (buffer_.size() + chunk.size() > limits_.request && body_received_ < content_length_) return State::Refused;
      if (budget_ != nullptr) {
        if (!budget_->take(chunk.size())) return State::Refused;
        budget_taken_ += chunk.size();
      }
      buffer_.append(chunk);
    }
    return body_progress();
  }

  buffer_.append(chunk);
  if (buffer_.size() < kHeadEnd.size()) return State::NeedMore;
  // Resume where the last search stopped: an end split across chunks is still found.
  const std::size_t from = searched_ >= kHeadEnd.size() - 1 ? searched_ - (kHeadEnd.size() - 1) : 0;
  // After 10 bytes searched this starts at 7, so three end bytes at 7 to 9 and the fourth at 10
  // still match.
  const std::size_t at = buffer_.find(kHeadEnd, from);
  searched_ = buffer_.size();
  if (at == std::string::npos) {
    // The head can no longer end within its cap, or the request outgrew the cap.
    if (buffer_.size() >= limits_.head + kHeadEnd.size() || buffer_.size() > limits_.request) return State::Refused;
    return State::NeedMore;
  }
  return on_head_end(at);
}

RequestReader::State RequestReader::on_head_end(std::size_t at) {
  // One large chunk can bring the end together with too long a head; a head of exactly the cap
  // passes.
  if (at > limits_.head) return State::Refused;
  head_end_ = at;
  // This view points into `buffer_`, which later appends may move, so the check must not keep it.
  const std::string_view head(buffer_.data(), at);
  if (raw_request_line(head).target.size() > limits_.target) return State::Refused;
  body_use_ = check_ ? check_(head) : BodyUse::Keep;
  if (body_use_ == BodyUse::Refuse) return State::Refused;
  content_length_ = content_length_from_head(head);
  if (content_length_ > limits_.request) return State::Refused;

  const std::size_t head_bytes = at + kHeadEnd.size();
  body_received_ = buffer_.size() - head_bytes;
  if (body_use_ == BodyUse::Discard) {
    // Drops body bytes that came with the head; `body_received_` still counts them towards the
    // declared length.
    buffer_.resize(head_bytes);
  } else {
    if (budget_ != nullptr) {
      if (!budget_->take(body_received_)) return State::Refused;
      budget_taken_ = body_received_;
    }
    // Room for the declared body at once, so the buffer never doubles past what is needed.
    const std::uint64_t whole = head_bytes + content_length_;
    if (whole > buffer_.size() && whole <= limits_.request + head_bytes) buffer_.reserve(static_cast<std::size_t>(whole));
  }
  return body_progress();
}

RequestReader::State RequestReader::body_progress() {
  if (body_received_ >= content_length_) return State::Complete;
  // Uses counts, not the buffer size, so a discarded body is held to the cap too.
  if (head_end_ && *head_end_ + kHeadEnd.size() + body_received_ > limits_.request) return State::Refused;
  return State::NeedMore;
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
