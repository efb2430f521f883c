#include "server/reply.hpp"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(ReplyHeadTest, IsWrittenByteForByte) {
  // The body is 9 bytes long, which is the content-length expected below.
  const Reply reply{200, "text/html; charset=utf-8", "<p>hi</p>"};
  EXPECT_EQ(format_reply_head(reply),
            "HTTP/1.1 200 OK\r\n"
            "content-type: text/html; charset=utf-8\r\n"
            "content-length: 9\r\n"
            "access-control-allow-origin: http://127.0.0.1:37175\r\n"
            "access-control-allow-methods: GET,POST,OPTIONS\r\n"
            "access-control-allow-headers: content-type\r\n"
            "connection: close\r\n\r\n");
}

// A 204 still goes through the common layout, so it keeps its content type and states a zero
// length.
TEST(ReplyHeadTest, NoContentStatesALengthOfZero) {
  const Reply reply = plain_reply(204, "");
  EXPECT_EQ(format_reply_head(reply),
            "HTTP/1.1 204 No Content\r\n"
            "content-type: text/plain; charset=utf-8\r\n"
            "content-length: 0\r\n"
            "access-control-allow-origin: http://127.0.0.1:37175\r\n"
            "access-control-allow-methods: GET,POST,OPTIONS\r\n"
            "access-control-allow-headers: content-type\r\n"
            "connection: close\r\n\r\n");
}

// Fetched pages may hold scripts: the browser must run nothing of them on the console's origin
// and take their type as stated.
TEST(ReplyHeadTest, FetchedContentIsSandboxedAndNotSniffed) {
  Reply reply{200, "text/html", "<script>x</script>", nullptr, true};
  EXPECT_EQ(format_reply_head(reply),
            "HTTP/1.1 200 OK\r\n"
            "content-type: text/html\r\n"
            "content-length: 18\r\n"
            "access-control-allow-origin: http://127.0.0.1:37175\r\n"
            "access-control-allow-methods: GET,POST,OPTIONS\r\n"
            "access-control-allow-headers: content-type\r\n"
            "content-security-policy: sandbox\r\n"
            "x-content-type-options: nosniff\r\n"
            "connection: close\r\n\r\n");
}

struct PhraseCase {
  int status;
  const char* phrase;
};

class ReasonPhraseTest : public testing::TestWithParam<PhraseCase> {};

TEST_P(ReasonPhraseTest, StatusLineCarriesItsFixedPhrase) {
  const std::string head = format_reply_head(plain_reply(GetParam().status, "x"));
  // Cutting at the first line break leaves the status line alone, so these cases do not depend on
  // the headers.
  EXPECT_EQ(head.substr(0, head.find("\r\n")),
            "HTTP/1.1 " + std::to_string(GetParam().status) + " " + GetParam().phrase);
}

INSTANTIATE_TEST_SUITE_P(Table, ReasonPhraseTest,
                         testing::Values(PhraseCase{200, "OK"}, PhraseCase{204, "No Content"},
                                         PhraseCase{400, "Bad Request"}, PhraseCase{404, "Not Found"},
                                         PhraseCase{405, "Method Not Allowed"}, PhraseCase{502, "Bad Gateway"}));

TEST(ReplyHeadTest, LengthCountsBytesNotCharacters) {
  // The three escaped bytes are one UTF-8 character: the body has 9 characters but 11 bytes, and a
  // client reading by length needs the 11.
  const Reply reply = json_reply(200, "{\"a\":\"\xE4\xB8\xAD\"}");
  EXPECT_NE(format_reply_head(reply).find("content-type: application/json; charset=utf-8\r\ncontent-length: 11\r\n"),
            std::string::npos);
}

}  // namespace
}  // namespace corvane
