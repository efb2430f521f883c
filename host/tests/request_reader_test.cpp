/*
 * Checks how raw bytes from a connection become one HTTP request. The small parsers are tested on
 * finished heads, then RequestReader is fed chunks and its state is followed: it asks for more
 * until the declared body has arrived, or refuses. Refusal can come from the size caps, from a
 * head check supplied by the caller, or from a body budget shared between readers. Head and body
 * can be read before completion and then hold what has arrived so far.
 */
#include "server/request_reader.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace corvane {
namespace {

struct LengthCase {
  std::string head;
  std::uint64_t expected;
};

class ContentLengthTest : public testing::TestWithParam<LengthCase> {};

// A line whose value is not a valid number is passed over rather than ending the search: "abc"
// followed by 4 gives 4, while 3 followed by 9 gives 3. If no line counts, the length is 0.
TEST_P(ContentLengthTest, TakesTheFirstLineThatCounts) {
  EXPECT_EQ(content_length_from_head(GetParam().head), GetParam().expected) << GetParam().head;
}

// The value must fit 64 bits: 18446744073709551615 is the largest accepted, and one more makes the
// line invalid instead of wrapping. A single plus sign is allowed; a minus sign, hex or inner
// blanks are not.
INSTANTIATE_TEST_SUITE_P(
    Heads, ContentLengthTest,
    testing::Values(
        LengthCase{"POST / HTTP/1.1\r\nContent-Length: 10", 10},
        LengthCase{"POST / HTTP/1.1\r\nCONTENT-LENGTH: 10", 10},
        LengthCase{"POST / HTTP/1.1\r\ncOnTeNt-LeNgTh:10", 10},
        LengthCase{"POST / HTTP/1.1\r\ncontent-length: +5", 5},
        LengthCase{"POST / HTTP/1.1\r\ncontent-length: -1", 0},
        LengthCase{"POST / HTTP/1.1\r\ncontent-length: abc", 0},
        LengthCase{"POST / HTTP/1.1\r\ncontent-length: +", 0},
        LengthCase{"POST / HTTP/1.1\r\ncontent-length: ", 0},
        LengthCase{"POST / HTTP/1.1\r\ncontent-length: 1 2", 0},
        LengthCase{"POST / HTTP/1.1\r\ncontent-length: 0x10", 0},
        LengthCase{"POST / HTTP/1.1\r\ncontent-length: ++5", 0},
        LengthCase{"POST / HTTP/1.1\r\ncontent-length: 5.0", 0},
        LengthCase{"POST / HTTP/1.1\r\n  Content-Length  :   7   \r\n", 7},
        LengthCase{"POST / HTTP/1.1\ncontent-length:\t8\n", 8},
        // White space is Unicode white space: a no-break space around the value is trimmed.
        LengthCase{"POST / HTTP/1.1\r\ncontent-length:\xC2\xA0" "9\xC2\xA0", 9},
        LengthCase{"POST / HTTP/1.1\r\ncontent-length: 18446744073709551615", 18446744073709551615ull},
        LengthCase{"POST / HTTP/1.1\r\ncontent-length: 18446744073709551616", 0},
        LengthCase{"POST / HTTP/1.1\r\ncontent-length: abc\r\ncontent-length: 4", 4},
        LengthCase{"POST / HTTP/1.1\r\ncontent-length: 3\r\ncontent-length: 9", 3},
        LengthCase{"POST / HTTP/1.1\r\nx-content-length: 5", 0},
        LengthCase{"POST / HTTP/1.1\r\ncontent-length 5", 0},
        LengthCase{"POST / HTTP/1.1\r\ncontent-length: 5: 6", 0},
        LengthCase{"POST / HTTP/1.1\r\nHost: 127.0.0.1:37175", 0},
        LengthCase{"POST / HTTP/1.1", 0},
        LengthCase{"POST / HTTP/1.1\r\ncontent-length: 20971521", 20971521},
        // Invalid UTF-8 elsewhere in the head does not hide the line.
        LengthCase{"POST /\xFF HTTP/1.1\r\nx: \xC3\r\ncontent-length: 12", 12}));

struct LineCase {
  std::string head;
  std::string method;
  std::string target;
};

class RequestLineTest : public testing::TestWithParam<LineCase> {};

// Parsing never fails: a missing target becomes "/", and an empty first line gives an empty method
// even when a request follows it. The method keeps its case, and escapes in the target stay
// undecoded.
TEST_P(RequestLineTest, SplitsTheFirstLineAtWhiteSpace) {
  const RequestLine line = parse_request_line(GetParam().head);
  EXPECT_EQ(line.method, GetParam().method);
  EXPECT_EQ(line.target, GetParam().target);
}

// In the last row the byte 0xFF is not valid UTF-8 and comes out as the three-byte replacement
// character U+FFFD.
INSTANTIATE_TEST_SUITE_P(
    Lines, RequestLineTest,
    testing::Values(LineCase{"GET / HTTP/1.1\r\nHost: x", "GET", "/"},
                    LineCase{"GET /a?b=c HTTP/1.1", "GET", "/a?b=c"},
                    LineCase{"GET", "GET", "/"},
                    LineCase{"GET\r\nHost: x", "GET", "/"},
                    LineCase{"get /x HTTP/1.0", "get", "/x"},
                    LineCase{"  POST \t /api/local-file   HTTP/1.1 extra", "POST", "/api/local-file"},
                    LineCase{"GET /x\r", "GET", "/x"},
                    LineCase{"", "", "/"},
                    LineCase{"\r\nGET / HTTP/1.1", "", "/"},
                    LineCase{"GET /%20a+b HTTP/1.1", "GET", "/%20a+b"},
                    LineCase{"GET /\xFF" "a HTTP/1.1", "GET", "/\xEF\xBF\xBD" "a"}));

TEST(RequestReaderTest, SplitPacketsCompleteOnceTheDeclaredBodyHasArrived) {
  const std::string request = "POST /api/local-file HTTP/1.1\r\nCONTENT-LENGTH: 10\r\n\r\n0123456789";
  RequestReader reader;
  // Stops one byte short of the end, so each split point is tried and only the last byte may
  // complete the request.
  for (std::size_t i = 0; i + 1 < request.size(); ++i) {
    ASSERT_EQ(reader.feed(request.substr(i, 1)), RequestReader::State::NeedMore) << "after byte " << i;
  }
  ASSERT_EQ(reader.feed(request.substr(request.size() - 1)), RequestReader::State::Complete);
  EXPECT_EQ(reader.head(), "POST /api/local-file HTTP/1.1\r\nCONTENT-LENGTH: 10");
  EXPECT_EQ(reader.body(), "0123456789");
  EXPECT_EQ(reader.content_length(), 10u);
}

// The four bytes that end the head arrive in three chunks, so the search for them has to reach
// back into data already buffered.
TEST(RequestReaderTest, HeadEndSplitAcrossChunksIsFound) {
  RequestReader reader;
  EXPECT_EQ(reader.feed("GET / HTTP/1.1\r\nA: b\r"), RequestReader::State::NeedMore);
  EXPECT_EQ(reader.feed("\n\r"), RequestReader::State::NeedMore);
  EXPECT_EQ(reader.feed("\n"), RequestReader::State::Complete);
  EXPECT_EQ(reader.head(), "GET / HTTP/1.1\r\nA: b");
  EXPECT_EQ(reader.body(), "");
}

// The declared length decides when the request is complete, not where the body is cut.
TEST(RequestReaderTest, BodyKeepsBytesBeyondTheDeclaredLength) {
  RequestReader reader;
  ASSERT_EQ(reader.feed("POST / HTTP/1.1\r\nContent-Length: 2\r\n\r\nabcdef"), RequestReader::State::Complete);
  EXPECT_EQ(reader.body(), "abcdef");
}

// Without a content-length the request is complete at the blank line; what follows is not parsed
// as another request.
TEST(RequestReaderTest, SecondRequestOnTheConnectionIsPartOfTheFirstBody) {
  RequestReader reader;
  ASSERT_EQ(reader.feed("GET /a HTTP/1.1\r\n\r\nGET /b HTTP/1.1\r\n\r\n"), RequestReader::State::Complete);
  EXPECT_EQ(reader.head(), "GET /a HTTP/1.1");
  EXPECT_EQ(reader.body(), "GET /b HTTP/1.1\r\n\r\n");
}

// The line break after the last header is still part of the head here, because the blank line that
// would end it has not come.
TEST(RequestReaderTest, WithoutAnEmptyLineTheHeadIsEverythingAndTheBodyEmpty) {
  RequestReader reader;
  ASSERT_EQ(reader.feed("GET /partial HTTP/1.1\r\nHost: x\r\n"), RequestReader::State::NeedMore);
  EXPECT_EQ(reader.head(), "GET /partial HTTP/1.1\r\nHost: x\r\n");
  EXPECT_EQ(reader.body(), "");
}

TEST(RequestReaderTest, ShortBodyIsWhatArrivedSoFar) {
  RequestReader reader;
  ASSERT_EQ(reader.feed("POST / HTTP/1.1\r\ncontent-length: 100\r\n\r\nabc"), RequestReader::State::NeedMore);
  EXPECT_EQ(reader.body(), "abc");
}

// 20971520 is 20 * 1024 * 1024. One more is refused as soon as the head is complete, before a
// single body byte arrives.
TEST(RequestReaderTest, DeclaredLengthAboveTheCapIsRefusedAtOnceAndTheCapItselfIsNot) {
  RequestReader over;
  EXPECT_EQ(over.feed("POST / HTTP/1.1\r\ncontent-length: 20971521\r\n\r\n"), RequestReader::State::Refused);
  RequestReader at_cap;
  EXPECT_EQ(at_cap.feed("POST / HTTP/1.1\r\ncontent-length: 20971520\r\n\r\n"), RequestReader::State::NeedMore);
}

TEST(RequestReaderTest, HeadWithoutEndIsRefusedOnlyPastTheCap) {
  RequestReader reader(64);
  EXPECT_EQ(reader.feed(std::string(64, 'a')), RequestReader::State::NeedMore);
  EXPECT_EQ(reader.feed("a"), RequestReader::State::Refused);
}

// Completeness is decided before the cap: 39 + 40 = 79 bytes pass a cap of 64 when they arrive at
// once, but an unfinished request is refused at its 65th byte.
TEST(RequestReaderTest, IncompleteBodyIsRefusedPastTheCapButACompleteOneIsTaken) {
  const std::string head = "POST / HTTP/1.1\r\ncontent-length: 40\r\n\r\n";  // 39 bytes
  RequestReader growing(64);
  ASSERT_EQ(growing.feed(head + std::string(25, 'x')), RequestReader::State::NeedMore);  // 64 bytes
  EXPECT_EQ(growing.feed("x"), RequestReader::State::Refused);

  RequestReader at_once(64);
  EXPECT_EQ(at_once.feed(head + std::string(40, 'x')), RequestReader::State::Complete);
  EXPECT_EQ(at_once.body().size(), 40u);
}

TEST(RequestReaderTest, TheRealCapAppliesToBufferedBodyBytes) {
  RequestReader reader;
  const std::string head = "POST / HTTP/1.1\r\ncontent-length: 20971520\r\n\r\n";
  ASSERT_EQ(reader.feed(head), RequestReader::State::NeedMore);
  // Counting starts with the head because the cap covers head and body together. The loop
  // therefore ends with exactly the cap buffered and the body still unfinished.
  std::size_t fed = head.size();
  while (fed < kRequestCap) {
    const std::string block(std::min(kReceiveChunk, kRequestCap - fed), 'a');
    ASSERT_EQ(reader.feed(block), RequestReader::State::NeedMore);
    fed += block.size();
  }
  EXPECT_EQ(reader.feed("a"), RequestReader::State::Refused) << "the head and an unfinished body exceed the cap";
}

// A head, and the target in it, have caps of their own far below the request cap.
struct HeadCapCase {
  std::string name;
  std::string request;
  RequestReader::State state;
};

class HeadCapTest : public testing::TestWithParam<HeadCapCase> {};

TEST_P(HeadCapTest, LongHeadsAndTargetsAreRefused) {
  RequestReader reader;
  auto state = RequestReader::State::NeedMore;
  const std::string& request = GetParam().request;
  // Feeds pieces of the receive size and stops at the first final state, so nothing is fed after a
  // completion or refusal.
  for (std::size_t at = 0; at < request.size() && state == RequestReader::State::NeedMore; at += kReceiveChunk) {
    state = reader.feed(std::string_view(request).substr(at, kReceiveChunk));
  }
  EXPECT_EQ(state, GetParam().state);
}

// The length excludes the four closing bytes. It must be at least the 19 bytes of the fixed start,
// since resize would otherwise cut that off.
std::string head_of(std::size_t length) {
  std::string head = "GET / HTTP/1.1\r\nX: ";
  head.resize(length, 'x');
  return head + "\r\n\r\n";
}

// The length includes the leading slash, so target_of(3) asks for "/aa".
std::string target_of(std::size_t length) {
  std::string target = "/";
  target.resize(length, 'a');
  return "GET " + target + " HTTP/1.1\r\n\r\n";
}

// The row of bare line feeds never contains the "\r\n\r\n" that ends a head, so it must run into
// the head cap. The names become test names, which GoogleTest requires to be unique.
INSTANTIATE_TEST_SUITE_P(
    Caps, HeadCapTest,
    testing::Values(HeadCapCase{"head_at_cap", head_of(kHeadCap), RequestReader::State::Complete},
                    HeadCapCase{"head_past_cap", head_of(kHeadCap + 1), RequestReader::State::Refused},
                    HeadCapCase{"blank_lines_without_end", "GET / HTTP/1.1\r\n" + std::string(kHeadCap * 4, '\n'),
                                RequestReader::State::Refused},
                    HeadCapCase{"target_at_cap", target_of(kTargetCap), RequestReader::State::Complete},
                    HeadCapCase{"target_past_cap", target_of(kTargetCap + 1), RequestReader::State::Refused}),
    [](const auto& info) { return info.param.name; });

// The declared 10485760 bytes are below the request cap, so the refusal can only come from the
// callback. It gets the head without its closing blank line.
TEST(RequestReaderTest, HeadCheckRefusesBeforeTheBodyIsRead) {
  std::string seen;
  RequestReader reader(RequestReader::Limits{}, [&](std::string_view head) {
    // Copied into a string because the view is only handed in for the call.
    seen = head;
    return RequestReader::BodyUse::Refuse;
  });
  EXPECT_EQ(reader.feed("POST / HTTP/1.1\r\nOrigin: http://evil.example\r\ncontent-length: 10485760\r\n\r\n"),
            RequestReader::State::Refused);
  EXPECT_EQ(seen, "POST / HTTP/1.1\r\nOrigin: http://evil.example\r\ncontent-length: 10485760");
}

// Completion still depends on the count, 3 + 3 = 6 bytes, although body() stays empty.
TEST(RequestReaderTest, DiscardedBodyIsCountedButNotKept) {
  RequestReader reader(RequestReader::Limits{}, [](std::string_view) { return RequestReader::BodyUse::Discard; });
  ASSERT_EQ(reader.feed("POST /other HTTP/1.1\r\ncontent-length: 6\r\n\r\nabc"), RequestReader::State::NeedMore);
  EXPECT_EQ(reader.feed("def"), RequestReader::State::Complete);
  EXPECT_EQ(reader.head(), "POST /other HTTP/1.1\r\ncontent-length: 6");
  EXPECT_EQ(reader.body(), "");
}

// The budget is charged with bytes that arrived, not with the declared length: the first reader
// declares 20 yet uses 8 of 10. The second reader's 2 bytes just fit, and its next 3 do not.
TEST(RequestReaderTest, KeptBodiesShareOneBudgetReturnedWhenTheReaderEnds) {
  // Declared before the readers, which get a pointer to it and give their share back when they are
  // destroyed, so it has to outlive them.
  BodyBudget budget(10);
  const auto keep = [](std::string_view) { return RequestReader::BodyUse::Keep; };
  {
    RequestReader first(RequestReader::Limits{}, keep, &budget);
    ASSERT_EQ(first.feed("POST / HTTP/1.1\r\ncontent-length: 20\r\n\r\n12345678"), RequestReader::State::NeedMore);
    EXPECT_EQ(budget.used(), 8u);
    RequestReader second(RequestReader::Limits{}, keep, &budget);
    ASSERT_EQ(second.feed("POST / HTTP/1.1\r\ncontent-length: 5\r\n\r\n12"), RequestReader::State::NeedMore);
    EXPECT_EQ(second.feed("345"), RequestReader::State::Refused) << "8 + 5 bytes exceed the budget of 10";
  }
  EXPECT_EQ(budget.used(), 0u);
  RequestReader later(RequestReader::Limits{}, keep, &budget);
  // A body of exactly 10 bytes shows that the whole budget is available again and that reaching
  // the limit is allowed.
  EXPECT_EQ(later.feed("POST / HTTP/1.1\r\ncontent-length: 10\r\n\r\n0123456789"), RequestReader::State::Complete);
}

}  // namespace
}  // namespace corvane
