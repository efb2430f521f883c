// The real program over raw sockets: reading, routing, replies, static files.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "../test_support.hpp"
#include "host_process.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace testing_support;


// Starts the real host program in a temporary working folder and checks what comes back when raw
// request bytes are sent to it. The fixture writes the web files first and then launches the
// process, so every test talks to a fresh program. Most tests send one complete request through
// exchange; those that depend on timing, partial data or who closes first drive a Client step by
// step. Replies are either parsed for status, type and body or compared byte for byte with
// expected_head plus the body, so an added, renamed or reordered header breaks the whole-reply
// comparisons.
std::string expected_head(const std::string& status_line, const std::string& type, std::size_t length) {
  return status_line + "\r\ncontent-type: " + type + "\r\ncontent-length: " + std::to_string(length) +
         "\r\naccess-control-allow-origin: http://127.0.0.1:37175\r\n"
         "access-control-allow-methods: GET,POST,OPTIONS\r\naccess-control-allow-headers: content-type\r\n"
         "connection: close\r\n\r\n";
}

// The program started in a working folder whose dist/ is the web root, with a secret beside it.
class LocalServerTest : public testing::Test {
 protected:
  // The files have to be on disk before the program starts, because the web root is picked once at
  // startup and a dist/ that appears later is not considered.
  void SetUp() override {
    write_file(work() / "dist" / "index.html", kTestConsoleIndex);
    // The blank in the name is what the %20 and + tests need, and the five-byte content is the
    // length 5 expected where two requests share a connection.
    write_file(work() / "dist" / "a b.txt", "blank");
    write_file(work() / "dist" / "assets" / "index-x.js", "export{}");
    write_file(work() / "secret.txt", "SECRET");
    fs::create_directories(home());
    host_.emplace(HostProcess::Options{.home = home(), .working_folder = work()});
  }
  void TearDown() override { host_.reset(); }

  fs::path work() const { return tmp_.path() / "work"; }
  fs::path home() const { return tmp_.path() / "home"; }

  // Declared before host_, so the folder outlives the program that is working in it even if
  // TearDown did not run.
  TempDir tmp_;
  // Optional so that the launch can wait until SetUp has written the files, and so that TearDown
  // can end the program at a fixed point.
  std::optional<HostProcess> host_;
};

TEST_F(LocalServerTest, RootAndIndexGiveThePageWithTheExactHead) {
  for (const char* target : {"/", "/index.html"}) {
    const auto r = exchange(std::string("GET ") + target + " HTTP/1.1\r\nHost: 127.0.0.1:37175\r\n\r\n");
    EXPECT_TRUE(r.closed);
    // Comparing all bytes also proves that nothing follows the body and that the declared length
    // is the real one.
    EXPECT_EQ(r.bytes, expected_head("HTTP/1.1 200 OK", "text/html; charset=utf-8", kTestConsoleIndex.size()) + kTestConsoleIndex) << target;
  }
}

TEST_F(LocalServerTest, UnknownPathsAndApiPathsWithoutQueryGiveIndex) {
  // The list mixes a missing file, two endpoint paths that lack a query, and a real folder.
  // Without its query an endpoint path is treated as a page path, and a folder gives neither a
  // listing nor an error.
  for (const char* target : {"/no/such/file.js", "/api/ysf/last-heard", "/mmdvm-proxy", "/assets/"}) {
    auto reply = parse_reply(exchange(std::string("GET ") + target + " HTTP/1.1\r\n\r\n").bytes);
    EXPECT_EQ(reply.status, 200) << target;
    EXPECT_EQ(reply.headers["content-type"], "text/html; charset=utf-8") << target;
    EXPECT_EQ(reply.body, kTestConsoleIndex) << target;
  }
}

TEST_F(LocalServerTest, NoTraversalReachesAFileOutsideTheWebRoot) {
  // The spellings cover plain dots, encoded dots (%2e), backslashes, an encoded backslash (%5c)
  // and encoded slashes (%2F). The last one decodes to //../secret.txt, so a check made before
  // decoding would miss it.
  for (const char* target : {"/../secret.txt", "/assets/../../secret.txt", "/%2e%2e/secret.txt",
                             "/assets/%2e%2e/%2e%2e/secret.txt", "/..\\secret.txt", "/assets\\..\\..\\secret.txt",
                             "/%2e%2e%5csecret.txt", "/%2F..%2Fsecret.txt"}) {
    auto reply = parse_reply(exchange(std::string("GET ") + target + " HTTP/1.1\r\n\r\n").bytes);
    EXPECT_EQ(reply.status, 200) << target;
    // A refused path falls back to the index with status 200, so the status alone could not show a
    // leak; the body is the real check.
    EXPECT_EQ(reply.body, kTestConsoleIndex) << target;
  }
}

TEST_F(LocalServerTest, BlankInAFileNameIsServedForPercentTwentyAndPlus) {
  for (const char* target : {"/a%20b.txt", "/a+b.txt"}) {
    auto reply = parse_reply(exchange(std::string("GET ") + target + " HTTP/1.1\r\n\r\n").bytes);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "blank") << target;
    // The host has no special type for .txt, so the generic binary type is expected here.
    EXPECT_EQ(reply.headers["content-type"], "application/octet-stream");
  }
}

TEST_F(LocalServerTest, MethodWithoutTargetServesIndex) {
  // The request line is the bare word GET, with neither target nor version, and is handled as if
  // it asked for the root.
  EXPECT_EQ(parse_reply(exchange("GET\r\n\r\n").bytes).body, kTestConsoleIndex);
}

TEST_F(LocalServerTest, HeadIsAnsweredLikeGetBodyIncluded) {
  const auto r = exchange("HEAD / HTTP/1.1\r\n\r\n");
  // The expected bytes are the same as for GET on the root, so a change that drops the body for
  // HEAD shows up here.
  EXPECT_EQ(r.bytes, expected_head("HTTP/1.1 200 OK", "text/html; charset=utf-8", kTestConsoleIndex.size()) + kTestConsoleIndex);
}

TEST_F(LocalServerTest, PreflightIsNoContentWithoutBody) {
  const auto r = exchange(
      "OPTIONS /api/local-file HTTP/1.1\r\nOrigin: http://127.0.0.1:37175\r\n"
      "Access-Control-Request-Method: POST\r\n\r\n");
  EXPECT_TRUE(r.closed);
  // The 204 reply still carries a content type and a content length of 0, and the bytes must end
  // right after the blank line.
  EXPECT_EQ(r.bytes, expected_head("HTTP/1.1 204 No Content", "text/plain; charset=utf-8", 0));
}

TEST_F(LocalServerTest, OtherMethodsAndLowerCaseMethodsAreNotAllowed) {
  // Method names are matched by case, so even the existing endpoint /api/local-file gives 405 for
  // "post". POST on /other also gives 405, which other tests use as a harmless sign that a request
  // was read to its end and routed.
  for (const char* request : {"PUT / HTTP/1.1\r\n\r\n", "POST /other HTTP/1.1\r\ncontent-length: 0\r\n\r\n",
                              "get / HTTP/1.1\r\n\r\n", "post /api/local-file HTTP/1.1\r\n\r\n",
                              "options / HTTP/1.1\r\n\r\n", "DELETE /index.html HTTP/1.1\r\n\r\n"}) {
    const auto r = exchange(request);
    // The length 18 is that of the text "Method not allowed" and must change along with it.
    EXPECT_EQ(r.bytes, expected_head("HTTP/1.1 405 Method Not Allowed", "text/plain; charset=utf-8", 18) +
                           "Method not allowed")
        << request;
  }
}

TEST_F(LocalServerTest, SplitPacketsAreHandledOnceTheDeclaredBodyHasArrived) {
  Client c;
  const std::string head = "POST /other HTTP/1.1\r\nHOST: 127.0.0.1:37175\r\nCONTENT-LENGTH: 10\r\n\r\n";
  // One byte per send, with a pause, makes it likely that header names and the closing blank line
  // arrive split over several reads. The upper-case names check that headers are matched without
  // regard to case.
  for (char ch : head) {
    ASSERT_TRUE(c.send(std::string(1, ch)));
    std::this_thread::sleep_for(1ms);
  }
  // Nine of the ten declared bytes go out here, so the request stays one byte short until the
  // silence has been checked.
  for (int i = 0; i < 9; ++i) {
    ASSERT_TRUE(c.send("x"));
    std::this_thread::sleep_for(2ms);
  }
  EXPECT_FALSE(c.readable_within(300ms)) << "replied before the body was complete";
  ASSERT_TRUE(c.send("x"));
  const auto r = c.read_all();
  EXPECT_EQ(parse_reply(r.bytes).status, 405);
  EXPECT_TRUE(r.closed);
}

TEST_F(LocalServerTest, UnusableContentLengthsCountAsNoBody) {
  // One value is negative and one is not a number; both must act like a length of 0. If either
  // were taken as a length to wait for, the read below would run into its time limit with no
  // reply.
  for (const char* value : {"-1", "abc"}) {
    Client c;
    ASSERT_TRUE(c.send(std::string("POST /other HTTP/1.1\r\nContent-Length: ") + value + "\r\n\r\n"));
    // Answered without waiting for a body and without the client closing its side.
    const auto r = c.read_all(5s);
    EXPECT_EQ(parse_reply(r.bytes).status, 405) << value;
    EXPECT_TRUE(r.closed) << value;
  }
}

TEST_F(LocalServerTest, PlusSignedLengthIsWaitedFor) {
  Client c;
  // The length +5 is read as 5. The four bytes sent leave one missing, so the server has to stay
  // silent until "e" arrives.
  ASSERT_TRUE(c.send("POST /other HTTP/1.1\r\nContent-Length: +5\r\n\r\nabcd"));
  EXPECT_FALSE(c.readable_within(300ms));
  ASSERT_TRUE(c.send("e"));
  EXPECT_EQ(parse_reply(c.read_all().bytes).status, 405);
}

TEST_F(LocalServerTest, LengthAtTheCapIsAcceptedAndOneMoreIsDropped) {
  {
    Client c;
    // 20971520 is 20 * 1024 * 1024, the largest declared length that is still accepted. Only five
    // bytes of it are sent, so the server must keep waiting.
    ASSERT_TRUE(c.send("POST /other HTTP/1.1\r\nContent-Length: 20971520\r\n\r\nshort"));
    EXPECT_FALSE(c.readable_within(300ms)) << "a declared length at the cap must be waited for";
    c.finish_sending();  // the request is then what arrived
    EXPECT_EQ(parse_reply(c.read_all().bytes).status, 405);
  }
  {
    Client c;
    // One byte over the cap is refused on the declared number alone: the connection closes with no
    // reply at all, not even an error status, and without waiting for the body.
    ASSERT_TRUE(c.send("POST /other HTTP/1.1\r\nContent-Length: 20971521\r\n\r\nshort"));
    const auto r = c.read_all();
    EXPECT_TRUE(r.closed) << "the connection must be closed without the client closing";
    EXPECT_EQ(r.bytes, "");
  }
}

TEST_F(LocalServerTest, HeadWithoutEndPastTheCapIsDropped) {
  Client c;
  const std::string block(1 << 20, 'a');
  bool sent_all = true;
  // The data holds no blank line, so the head never ends, and 21 blocks of 1 MiB go past the 20
  // MiB cap. The server may close while blocks are still being sent, so a failed send ends the
  // loop instead of failing the test.
  for (int i = 0; i < 21 && sent_all; ++i) sent_all = c.send(block);
  const auto r = c.read_all();
  EXPECT_TRUE(r.closed);
  EXPECT_EQ(r.bytes, "");
}

TEST_F(LocalServerTest, TwoRequestsOnOneConnectionGetOneReply) {
  Client c;
  // Both requests arrive in one send. The first asks for the small file and the second for the
  // index, so a second reply, or an answer to the wrong request, would change the compared bytes.
  ASSERT_TRUE(c.send("GET /a%20b.txt HTTP/1.1\r\n\r\nGET /index.html HTTP/1.1\r\n\r\n"));
  const auto r = c.read_all();  // the client keeps its side open: the server must close
  EXPECT_TRUE(r.closed);
  EXPECT_EQ(r.bytes, expected_head("HTTP/1.1 200 OK", "application/octet-stream", 5) + "blank");
}

TEST_F(LocalServerTest, ForeignOriginIsDroppedAndNoOriginIsHandled) {
  // A foreign origin gets a closed connection and no bytes, not an error status that the other
  // page could observe.
  const auto foreign = exchange("POST /other HTTP/1.1\r\nOrigin: http://evil.example\r\ncontent-length: 2\r\n\r\n{}");
  EXPECT_TRUE(foreign.closed);
  EXPECT_EQ(foreign.bytes, "");
  // The localhost spelling of the console's address is accepted as its own origin. The 405 shows
  // that the request got past the origin check and reached routing.
  const auto own = exchange("POST /other HTTP/1.1\r\nOrigin: http://localhost:37175\r\ncontent-length: 2\r\n\r\n{}");
  EXPECT_EQ(parse_reply(own.bytes).status, 405);
  const auto none = exchange("POST /other HTTP/1.1\r\ncontent-length: 2\r\n\r\n{}");
  EXPECT_EQ(parse_reply(none.bytes).status, 405);
}

// Fetch metadata tells the API apart from pages of other sites and from pages being opened: such
// requests are refused like a foreign origin, while the console's own calls and navigations to its
// files go on as before.
TEST_F(LocalServerTest, ApiRequestsOfOtherSitesAndNavigationsAreDropped) {
  // With picker false the file is written straight to Downloads/Corvane under the home folder,
  // which lets the test look for it on disk.
  const std::string save_body = R"({"filename":"owned.txt","picker":false,"dataBase64":"b3duZWQ="})";
  // The metadata text is placed between two header lines, so each header in it must end with its
  // own line break; an empty text sends no fetch metadata at all.
  const auto save = [&](const std::string& metadata) {
    return exchange("POST /api/local-file HTTP/1.1\r\nHost: 127.0.0.1:37175\r\n" + metadata +
                    "Content-Length: " + std::to_string(save_body.size()) + "\r\n\r\n" + save_body);
  };
  // Site and mode are judged separately: same-site with cors is refused for its site, and
  // same-origin with navigate is refused for its mode.
  for (const std::string& metadata : {std::string("Sec-Fetch-Site: cross-site\r\nSec-Fetch-Mode: no-cors\r\n"),
                                      std::string("Sec-Fetch-Site: same-site\r\nSec-Fetch-Mode: cors\r\n"),
                                      std::string("Sec-Fetch-Site: none\r\nSec-Fetch-Mode: navigate\r\n"),
                                      std::string("Sec-Fetch-Site: same-origin\r\nSec-Fetch-Mode: navigate\r\n")}) {
    const auto refused = save(metadata);
    EXPECT_TRUE(refused.closed) << metadata;
    EXPECT_EQ(refused.bytes, "") << metadata;
  }
  // An empty reply does not prove that nothing was saved, so the disk is checked too. This must
  // come before the accepted save below, which creates the same file.
  EXPECT_FALSE(fs::exists(home() / "Downloads" / "Corvane" / "owned.txt"));
  // Each of these targets would give some reply if it were let through, so empty bytes show that
  // the request was stopped before its endpoint answered.
  for (const std::string target : {"/mmdvm-proxy?url=http%3A%2F%2F127.0.0.1%3A1%2F", "/api/installation",
                                   "/api/brandmeister/device?id=1", "/api/ysf/last-heard?url=x"}) {
    for (const std::string& metadata : {std::string("Sec-Fetch-Site: cross-site\r\nSec-Fetch-Mode: no-cors\r\n"),
                                        std::string("Sec-Fetch-Site: none\r\nSec-Fetch-Mode: navigate\r\n")}) {
      const auto refused = exchange("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:37175\r\n" + metadata + "\r\n");
      EXPECT_EQ(refused.bytes, "") << target << " " << metadata;
    }
  }

  // The console's own call, and the same call from a tool without fetch metadata, are answered.
  const auto own = parse_reply(save("Origin: http://127.0.0.1:37175\r\nSec-Fetch-Site: same-origin\r\nSec-Fetch-Mode: cors\r\n").bytes);
  EXPECT_EQ(own.status, 200) << own.body;
  EXPECT_EQ(read_file(home() / "Downloads" / "Corvane" / "owned.txt"), "owned");
  EXPECT_EQ(parse_reply(save("").bytes).status, 200);
  // Browsers send no Origin header with a same-origin GET, so the fetch metadata by itself must be
  // enough to pass.
  const auto own_get = parse_reply(
      exchange("GET /api/installation HTTP/1.1\r\nSec-Fetch-Site: same-origin\r\nSec-Fetch-Mode: cors\r\n\r\n").bytes);
  EXPECT_EQ(own_get.status, 200);

  // The console's pages stay navigable, from anywhere.
  for (const std::string target : {"/", "/index.html", "/a+b.txt"}) {
    const auto page = parse_reply(
        exchange("GET " + target + " HTTP/1.1\r\nSec-Fetch-Site: cross-site\r\nSec-Fetch-Mode: navigate\r\n\r\n").bytes);
    EXPECT_EQ(page.status, 200) << target;
  }
}

TEST_F(LocalServerTest, ForeignHostIsDropped) {
  const auto rebound = exchange("GET / HTTP/1.1\r\nHost: attacker.example:37175\r\n\r\n");
  EXPECT_TRUE(rebound.closed);
  EXPECT_EQ(rebound.bytes, "");
  EXPECT_EQ(parse_reply(exchange("GET / HTTP/1.1\r\nHost: localhost:37175\r\n\r\n").bytes).status, 200);
}

TEST_F(LocalServerTest, EmptyConnectionIsClosedWithoutReply) {
  Client c;
  // Ending the sending side without a single byte leaves no request to answer, so the server must
  // close quietly instead of falling back to the index.
  c.finish_sending();
  const auto r = c.read_all();
  EXPECT_TRUE(r.closed);
  EXPECT_EQ(r.bytes, "");
}

TEST_F(LocalServerTest, AnIdleConnectionDoesNotHoldUpOthers) {
  Client idle;
  // The blank line that ends the head is missing, so the server keeps waiting on this connection.
  // The next request gets its answer only if connections are not handled one after another.
  ASSERT_TRUE(idle.send("GET / HTTP/1.1\r\n"));  // never finished
  EXPECT_EQ(parse_reply(exchange("GET /a+b.txt HTTP/1.1\r\n\r\n").bytes).body, "blank");
}

TEST_F(LocalServerTest, ApiTargetsReachTheirEndpoints) {
  struct Case {
    std::string request;
    int status;
    std::string type;
    std::string body_start;
  };
  // The cases need no outside service: nothing is expected to listen on port 1, ftp is a refused
  // scheme, "abc" contains no digit, and the last two are answered by the host itself. Only the
  // start of each body is compared, since the 502 text goes on with a reason and the installation
  // reply with configured values.
  for (const Case& c : {Case{"GET /mmdvm-proxy?url=http%3A%2F%2F127.0.0.1%3A1%2F HTTP/1.1\r\n\r\n", 502,
                             "text/plain; charset=utf-8", "局域网设备连接失败"},
                        Case{"GET /mmdvm-proxy?url=ftp%3A%2F%2Fx%2F HTTP/1.1\r\n\r\n", 400, "text/plain; charset=utf-8",
                             "Invalid target url"},
                        Case{"GET /api/brandmeister/device?id=abc HTTP/1.1\r\n\r\n", 400,
                             "application/json; charset=utf-8", R"({"ok":false,"error":"missing id"})"},
                        Case{"POST /api/checkins HTTP/1.1\r\n\r\n", 200, "application/json; charset=utf-8",
                             R"({"ok":true,"recordCount":0,"local":true})"},
                        Case{"GET /api/installation HTTP/1.1\r\n\r\n", 200, "application/json; charset=utf-8",
                             R"({"ok":true,)"}}) {
    auto reply = parse_reply(exchange(c.request).bytes);
    EXPECT_EQ(reply.status, c.status) << c.request;
    EXPECT_EQ(reply.headers["content-type"], c.type) << c.request;
    EXPECT_TRUE(reply.body.starts_with(c.body_start)) << c.request << reply.body;
  }
}

TEST_F(LocalServerTest, TheWebRootIsChosenOnceAndNamedAtStart) {
  // The port opens at bind, before the line is written.
  const std::string line = "Corvane serves the console from " + (work() / "dist").string() + ".\n";
  const std::string err = host_->error_output_with(line);
  EXPECT_NE(err.find(line), std::string::npos) << err;
  // A folder that appears later, even one earlier in the search, cannot take the console's place.
  write_file(work() / "resources" / "dist" / "index.html", "newer root");
  EXPECT_EQ(parse_reply(exchange("GET / HTTP/1.1\r\n\r\n").bytes).body, kTestConsoleIndex);
}

TEST_F(LocalServerTest, LinkToAFileOutsideTheWebRootIsNotFound) {
  fs::create_symlink("/etc/passwd", work() / "dist" / "passwd");
  fs::create_symlink(work() / "secret.txt", work() / "dist" / "secret.txt");
  // The names exist inside dist/ but their targets lie outside it, so the answer is 404 and not
  // the index that an unknown path gets. The links are made after the program started, so they
  // have to be resolved at request time.
  for (const char* target : {"/passwd", "/secret.txt"}) {
    const auto reply = parse_reply(exchange(std::string("GET ") + target + " HTTP/1.1\r\n\r\n").bytes);
    EXPECT_EQ(reply.status, 404) << target;
    EXPECT_EQ(reply.body, "Not found") << target;
  }
}

TEST_F(LocalServerTest, ChangedFileIsServedAsItIsNow) {
  EXPECT_EQ(parse_reply(exchange("GET /a+b.txt HTTP/1.1\r\n\r\n").bytes).body, "blank");
  // Rewritten while the program runs, so a copy kept in memory from the first request would show
  // up as the old text.
  write_file(work() / "dist" / "a b.txt", "changed since");
  EXPECT_EQ(parse_reply(exchange("GET /a+b.txt HTTP/1.1\r\n\r\n").bytes).body, "changed since");
}

}  // namespace
}  // namespace corvane
