#include "net/http_client.hpp"

#include <gtest/gtest.h>

#include <string>

#include "fake_http_server.hpp"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using testing_support::FakeHttpServer;
using testing_support::FakeReply;
using testing_support::FakeRequest;
using Outcome = HttpGetResult::Outcome;

HttpGetResult get(const std::string& url, std::chrono::milliseconds timeout = 2000ms,
                  std::size_t cap = kFetchBodyCap) {
  return http_get(HttpGet{.url = url, .headers = {"accept: application/json"}, .timeout = timeout, .body_cap = cap});
}

TEST(HttpClient, ReturnsStatusContentTypeAndTheBodyByteForByte) {
  const std::string body("a\0b\xff\r\n", 6);
  FakeHttpServer server([&](const FakeRequest&) { return FakeReply::with(200, "application/json", body); });
  const auto r = get(server.url("/lh.php?x=1"));
  ASSERT_EQ(r.outcome, Outcome::Fetched) << r.failure;
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.content_type, "application/json");
  EXPECT_EQ(r.body, body);
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].method, "GET");
  EXPECT_EQ(server.requests()[0].target, "/lh.php?x=1");
}

TEST(HttpClient, SendsTheGivenHeadersAndNothingOfTheOperators) {
  FakeHttpServer server([](const FakeRequest&) { return FakeReply::with(200, "text/html", "ok"); });
  ASSERT_EQ(get(server.url()).outcome, Outcome::Fetched);
  const FakeRequest request = server.requests().at(0);
  EXPECT_EQ(request.header("accept"), "application/json");
  EXPECT_EQ(request.header("cookie"), "");
  EXPECT_EQ(request.header("authorization"), "");
  EXPECT_NE(request.header("user-agent").find("Corvane/"), std::string::npos);
}

TEST(HttpClient, AReplyWithoutContentTypeHasNone) {
  FakeHttpServer server([](const FakeRequest&) { return FakeReply::with(200, "", "plain"); });
  const auto r = get(server.url());
  ASSERT_EQ(r.outcome, Outcome::Fetched);
  EXPECT_FALSE(r.content_type.has_value());
  EXPECT_EQ(r.body, "plain");
}

TEST(HttpClient, AStatusOf400OrAboveIsAFetchFailureAndItsBodyIsNotKept) {
  for (int status : {400, 404, 500, 503}) {
    FakeHttpServer server([&](const FakeRequest&) { return FakeReply::with(status, "text/html", "error page"); });
    const auto r = get(server.url());
    EXPECT_EQ(r.outcome, Outcome::FetchFailed) << status;
    EXPECT_EQ(r.failure, "HTTP " + std::to_string(status));
    EXPECT_EQ(r.body, "");
  }
}

TEST(HttpClient, ARedirectIsAFailureWithItsStatusAndIsNotFollowed) {
  FakeHttpServer target([](const FakeRequest&) { return FakeReply::with(200, "text/plain", "moved here"); });
  for (int status : {301, 302, 303, 307, 308}) {
    FakeHttpServer server([&](const FakeRequest&) {
      FakeReply r;
      r.bytes = "HTTP/1.1 " + std::to_string(status) + " Moved\r\nLocation: " + target.url("/") +
                "\r\nContent-Length: 5\r\n\r\nthere";
      return r;
    });
    const auto r = get(server.url());
    EXPECT_EQ(r.outcome, Outcome::FetchFailed) << status;
    EXPECT_EQ(r.status, status);
    EXPECT_EQ(r.failure, "HTTP " + std::to_string(status));
    EXPECT_EQ(r.body, "");
  }
  EXPECT_TRUE(target.requests().empty());
}

TEST(HttpClient, ARefusedConnectionIsAFetchFailureWithTheClientsText) {
  const auto r = get(testing_support::refused_url());
  EXPECT_EQ(r.outcome, Outcome::FetchFailed);
  EXPECT_NE(r.failure.find("onnect"), std::string::npos) << r.failure;
  EXPECT_EQ(r.failure.find('\n'), std::string::npos);
}

TEST(HttpClient, OnlyHttpAndHttpsAreFetched) {
  for (const char* url : {"file:///etc/passwd", "ftp://127.0.0.1/", "gopher://127.0.0.1/", "dict://127.0.0.1/"}) {
    const auto r = get(url);
    EXPECT_EQ(r.outcome, Outcome::FetchFailed) << url;
    EXPECT_EQ(r.body, "") << url;
    EXPECT_FALSE(r.failure.empty()) << url;
  }
}

TEST(HttpClient, CredentialsInTheAddressAreRefused) {
  FakeHttpServer server([](const FakeRequest&) { return FakeReply::with(200, "text/plain", "ok"); });
  const auto r = get("http://user:secret@127.0.0.1:" + std::to_string(server.port()) + "/");
  EXPECT_EQ(r.outcome, Outcome::FetchFailed);
  EXPECT_TRUE(server.requests().empty());
}

TEST(HttpClient, ASilentPeerTimesOutWithinTheLimitAsAFetchFailure) {
  FakeHttpServer server([](const FakeRequest&) {
    FakeReply r;
    r.stall = true;
    return r;
  });
  const auto start = std::chrono::steady_clock::now();
  const auto r = get(server.url(), 300ms);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.outcome, Outcome::FetchFailed);
  EXPECT_NE(r.failure.find("timed out"), std::string::npos) << r.failure;
  // curl times out on a clock of its own (CLOCK_MONOTONIC_RAW), which can end a hair before ours.
  EXPECT_GE(took, 290ms);
  EXPECT_LT(took, 2000ms);
}

TEST(HttpClient, ABodyCutShortOrStalledIsAReadFailure) {
  FakeHttpServer cut([](const FakeRequest&) {
    FakeReply r;
    r.bytes = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly a little";
    return r;
  });
  EXPECT_EQ(get(cut.url()).outcome, Outcome::ReadFailed);

  FakeHttpServer stalled([](const FakeRequest&) {
    FakeReply r;
    r.bytes = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly a little";
    r.stall = true;
    return r;
  });
  const auto r = get(stalled.url(), 300ms);
  EXPECT_EQ(r.outcome, Outcome::ReadFailed);
  EXPECT_NE(r.failure.find("timed out"), std::string::npos) << r.failure;
}

TEST(HttpClient, ABodyBeyondTheCapIsAReadFailureWithoutLengthToo) {
  constexpr std::size_t cap = 1000;
  for (bool declared : {false, true}) {
    FakeHttpServer server([&](const FakeRequest&) {
      FakeReply r;
      r.bytes = "HTTP/1.1 200 OK\r\n";
      if (declared) r.bytes += "Content-Length: 1001\r\n";
      r.bytes += "Connection: close\r\n\r\n";
      r.filler_bytes = cap + 1;
      return r;
    });
    const auto r = get(server.url(), 2000ms, cap);
    EXPECT_EQ(r.outcome, Outcome::ReadFailed) << declared;
    EXPECT_EQ(r.body, "");
    EXPECT_NE(r.failure.find("larger than 1000 bytes"), std::string::npos) << r.failure;
  }
  FakeHttpServer exact([&](const FakeRequest&) {
    FakeReply r;
    r.bytes = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n";
    r.filler_bytes = cap;
    return r;
  });
  const auto r = get(exact.url(), 2000ms, cap);
  ASSERT_EQ(r.outcome, Outcome::Fetched) << r.failure;
  EXPECT_EQ(r.body.size(), cap);
}

TEST(HttpClient, TheDefaultCapIsTwentyMebibytes) {
  FakeHttpServer server([](const FakeRequest&) {
    FakeReply r;
    r.bytes = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n";
    r.filler_bytes = kFetchBodyCap + 1;
    return r;
  });
  const auto r = get(server.url(), 20000ms);
  EXPECT_EQ(r.outcome, Outcome::ReadFailed) << r.failure;
  EXPECT_EQ(kFetchBodyCap, 20u * 1024 * 1024);
}

}  // namespace
}  // namespace corvane
