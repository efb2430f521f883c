// Feeds arbitrary bytes, in arbitrary chunks, through the request reader and everything that
// reads a head, checking what must always hold.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "server/request_guard.hpp"
#include "server/request_reader.hpp"
#include "server/router.hpp"
#include "server/text.hpp"
#include "server/url_text.hpp"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

bool unchanged_by_lossy_reading(std::string_view s) { return corvane::utf8_lossy(s) == s; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvane;
  if (size < 2) return 0;
  // The first byte picks the chunk size, the second a small cap so the limits are reached.
  const std::size_t chunk = 1 + data[0] % 64;
  const std::size_t cap = 16 + data[1] * 4;
  const std::string_view input(reinterpret_cast<const char*>(data + 2), size - 2);

  RequestReader reader(cap);
  auto state = RequestReader::State::NeedMore;
  std::size_t fed = 0;
  while (fed < input.size() && state == RequestReader::State::NeedMore) {
    const std::string_view piece = input.substr(fed, chunk);
    state = reader.feed(piece);
    fed += piece.size();
  }
  check(reader.head().size() + reader.body().size() <= fed);
  if (state == RequestReader::State::Complete) {
    check(reader.content_length() <= cap);
    check(reader.body().size() >= reader.content_length());
    check(reader.head().size() + 4 + reader.body().size() == fed);
  }
  // Refused only for a request or head past its cap, a declared length past the cap, or a long target.
  if (state == RequestReader::State::Refused) {
    check(fed > cap || fed >= kHeadCap || reader.content_length() > cap ||
          raw_request_line(reader.head()).target.size() > kTargetCap);
  }

  const RequestLine line = parse_request_line(reader.head());
  check(unchanged_by_lossy_reading(line.method) && unchanged_by_lossy_reading(line.target));
  check(!line.target.empty());
  (void)route(line.method, line.target);
  (void)request_allowed(reader.head());
  (void)content_length_from_head(input);

  const std::string decoded = percent_decode(line.target);
  check(unchanged_by_lossy_reading(decoded));
  if (const auto value = query_value(line.target, "url")) check(unchanged_by_lossy_reading(*value));
  return 0;
}
