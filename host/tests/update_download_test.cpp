/*
 * Runs download_to_file against local servers with prepared replies, and checks
 * package_address_refusal on a table of addresses. The download tests pass in callbacks that
 * record progress, then compare the result, the file on disk, the recorded events and, where the
 * route matters, the requests that the server received. Failures share one parameterised test,
 * while redirects and proxies have small helpers of their own. The callbacks and server handlers
 * hold references to test locals, so these must outlive the download.
 */
#include "update/download.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <numeric>
#include <optional>

#include "fake_http_server.hpp"
#include "test_support.hpp"

namespace corvane::update {
namespace {

namespace fs = std::filesystem;
using namespace testing_support;
using namespace std::chrono_literals;

// What the download told along the way.
struct Seen {
  // A count and not a flag, so that a second start event would show up.
  int starts = 0;
  // Empty both before any start and after a start without a length; read it together with starts
  // to tell the two apart.
  std::optional<std::uint64_t> length;
  std::vector<std::size_t> chunks;
  bool chunk_before_start = false;

  // The callbacks keep a pointer to this object, so it has to stay in place until the download
  // returns.
  DownloadEvents events() {
    DownloadEvents e;
    e.start = [this](std::optional<std::uint64_t> l) {
      ++starts;
      length = l;
    };
    e.chunk = [this](std::size_t n) {
      // Once set, this stays set, so a start that arrives late cannot hide the wrong order.
      if (starts == 0) chunk_before_start = true;
      chunks.push_back(n);
    };
    return e;
  }
  // The typed zero makes the sum 64 bits wide; a plain 0 would add up in int.
  std::uint64_t total() const { return std::accumulate(chunks.begin(), chunks.end(), std::uint64_t{0}); }
};

// The bytes depend on their position, so lost, repeated or swapped blocks change the comparison.
// For i = 7 the sum is 917 + 1 = 918, and its low byte is 150. The i / 7 term keeps the pattern
// from repeating every 256 bytes.
std::string package_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
  return bytes;
}

// The tests' update servers listen on 127.0.0.1 over plain http.
DownloadOptions local(std::chrono::seconds stall = 60s, std::chrono::seconds overall = 600s) {
  // Defaults are generous so that a slow machine does not trip them; tests about time limits pass
  // shorter ones.
  DownloadOptions o;
  o.stall_timeout = stall;
  o.overall_timeout = overall;
  o.loopback_allowed = true;
  return o;
}

class DownloadTest : public testing::Test {
 protected:
  TempDir tmp_{"corvane-download"};
  // The fixture names this path but does not create it, so a later check that it does not exist
  // speaks about the download alone.
  fs::path file_ = tmp_.path() / "corvane.download.tar.gz";
};

TEST_F(DownloadTest, ThePackageArrivesWholeWithStartTotalAndEveryChunk) {
  // The size is 3145745 bytes: large enough to arrive in more than one chunk, with 17 bytes over
  // so that the last block is a partial one.
  const std::string body = package_bytes(3 * 1024 * 1024 + 17);
  FakeHttpServer server([&](const FakeRequest&) { return FakeReply::with(200, "application/gzip", body); });
  Seen seen;
  const DownloadResult r = download_to_file(server.url("/releases/corvane-1.4.4.tar.gz"), file_, seen.events(), local());
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(read_file(file_), body);
  EXPECT_EQ(seen.starts, 1);
  EXPECT_EQ(seen.length, body.size());
  EXPECT_FALSE(seen.chunk_before_start);
  EXPECT_EQ(seen.total(), body.size());
  EXPECT_GT(seen.chunks.size(), 1u);
  struct stat st {};
  ASSERT_EQ(::stat(file_.c_str(), &st), 0);
  // The mask removes the file type bits; what remains must be read and write for the owner and
  // nothing for anyone else.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/releases/corvane-1.4.4.tar.gz");
  EXPECT_EQ(requests[0].header("User-Agent"), std::string("Corvane/") + CORVANE_VERSION);
}

TEST_F(DownloadTest, WithoutALengthTheStartSaysNothingOfTheTotal) {
  const std::string body = package_bytes(200000);
  FakeHttpServer server([&](const FakeRequest&) {
    FakeReply r;
    // With no Content-Length, the closed connection marks the end of the body, so the close must
    // count here as a complete package and not as a cut.
    r.bytes = "HTTP/1.1 200 OK\r\nContent-Type: application/gzip\r\nConnection: close\r\n\r\n" + body;
    return r;
  });
  Seen seen;
  const DownloadResult r = download_to_file(server.url("/p.tar.gz"), file_, seen.events(), local());
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(read_file(file_), body);
  EXPECT_EQ(seen.starts, 1);
  EXPECT_FALSE(seen.length);
  EXPECT_EQ(seen.total(), body.size());
}

TEST_F(DownloadTest, AnEarlierFileOfTheSameNameIsReplaced) {
  // The old content is longer than the new one: writing over it without truncating would leave its
  // tail behind and fail the comparison.
  write_file(file_, "left over from an attempt that was cut short, and longer than the package");
  FakeHttpServer server([&](const FakeRequest&) { return FakeReply::with(200, "application/gzip", "new"); });
  Seen seen;
  ASSERT_TRUE(download_to_file(server.url("/p.tar.gz"), file_, seen.events(), local()).ok);
  EXPECT_EQ(read_file(file_), "new");
}

// Downloads that fail: each says why and leaves no file behind.
struct FailedDownload {
  std::string name;
  std::function<FakeReply()> reply;
  // Compared as a prefix, so the rest of the message may vary.
  std::string said_starts;
  bool started;  // whether the start event came before the failure
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name; otherwise it would
// dump the bytes of the struct.
void PrintTo(const FailedDownload& c, std::ostream* os) { *os << c.name; }

// Takes the temporary directory and target path from DownloadTest and adds the table row as
// parameter.
class DownloadFailure : public DownloadTest, public testing::WithParamInterface<FailedDownload> {};

TEST_P(DownloadFailure, SaysWhyAndKeepsNothing) {
  const auto& c = GetParam();
  FakeHttpServer server([&](const FakeRequest&) { return c.reply(); });
  Seen seen;
  // The one-second stall limit keeps the stalled row quick, while the overall limit stays at 600
  // seconds and does not interfere.
  const DownloadResult r = download_to_file(server.url("/p.tar.gz"), file_, seen.events(), local(1s));
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.error.starts_with(c.said_starts)) << r.error;
  EXPECT_EQ(seen.starts, c.started ? 1 : 0);
  EXPECT_FALSE(fs::exists(file_));
}

// Takes the reply byte for byte, for heads that promise more than follows, lack a field or are not
// HTTP at all.
FakeReply raw(std::string bytes) {
  FakeReply r;
  r.bytes = std::move(bytes);
  return r;
}

// The started column separates failures found in the head from those found in the body. cut_short
// announces 100000 bytes and sends 5000, so start has already been reported; too_large_announced
// is turned down on its length of 2147483648 before any start. The last argument names the tests
// after their rows, so names must be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, DownloadFailure,
    testing::Values(
        FailedDownload{"not_found", [] { return FakeReply::with(404, "text/plain", "no such package"); },
                       "the package download was answered with HTTP 404", false},
        FailedDownload{"server_error", [] { return FakeReply::with(503, "text/plain", "busy"); },
                       "the package download was answered with HTTP 503", false},
        FailedDownload{"redirect_to_nowhere",
                       [] { return raw("HTTP/1.1 302 Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"); },
                       "the package download was redirected (HTTP 302) to no address", false},
        FailedDownload{"cut_short",
                       [] { return raw("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\nConnection: close\r\n\r\n" + std::string(5000, 'p')); },
                       "the package", true},
        FailedDownload{"too_large_announced",
                       [] { return raw("HTTP/1.1 200 OK\r\nContent-Length: 2147483648\r\nConnection: close\r\n\r\n"); },
                       "the package is larger than allowed", false},
        FailedDownload{"stalled",
                       [] {
                         // The head is complete, so start is reported, but just 100 of the 100000
                         // announced bytes follow.
                         FakeReply r = raw("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + std::string(100, 'p'));
                         r.stall = true;
                         return r;
                       },
                       "the package could not be downloaded", true},
        FailedDownload{"redirect_to_http",
                       [] {
                         // Never contacted: refused before any request goes there.
                         return raw("HTTP/1.1 302 Found\r\nLocation: http://updates.example.invalid/p.tar.gz\r\n"
                                    "Content-Length: 0\r\nConnection: close\r\n\r\n");
                       },
                       "the package's redirect was refused: \"http://updates.example.invalid/p.tar.gz\" is not an https address",
                       false},
        FailedDownload{"redirect_to_file",
                       [] { return raw("HTTP/1.1 301 Moved\r\nLocation: file:///etc/passwd\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"); },
                       "the package's redirect was refused: \"file:///etc/passwd\"", false},
        FailedDownload{"not_http", [] { return raw("SSH-2.0-OpenSSH_9.2\r\n"); }, "the package could not be downloaded",
                       false}),
    [](const auto& info) { return info.param.name; });

TEST_F(DownloadTest, NothingListeningIsAFailureWithoutStart) {
  Seen seen;
  // The connection itself fails, so there is no head that could set off a start event.
  const DownloadResult r = download_to_file(refused_url("/p.tar.gz"), file_, seen.events(), local());
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.error.starts_with("the package could not be downloaded")) << r.error;
  EXPECT_EQ(seen.starts, 0);
  EXPECT_FALSE(fs::exists(file_));
}

TEST_F(DownloadTest, OnlyHttpAndHttpsAreFetched) {
  // The source file really exists, so the failure cannot come from a missing file. The loopback
  // permission is on as well and must not open file addresses.
  write_file(tmp_.path() / "local.tar.gz", "local bytes");
  Seen seen;
  const DownloadResult r = download_to_file("file://" + (tmp_.path() / "local.tar.gz").string(), file_, seen.events(), local());
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(fs::exists(file_));
}

// Addresses a package may come from: https anywhere; plain http only to loopback, and only where the
// build allows it for its tests.
TEST(PackageAddress, OnlyHttpsUnlessLoopbackIsAllowed) {
  // The first flag is the permission given to the check, the second the outcome expected from it.
  struct Case {
    std::string url;
    bool loopback_allowed;
    bool allowed;
  };
  for (const Case& c : std::vector<Case>{
           {"https://updates.example.org/corvane-1.4.4-linux-x86_64.tar.gz", false, true},
           {"https://127.0.0.1:8443/p.tar.gz", false, true},
           {"http://updates.example.org/p.tar.gz", false, false},
           {"http://updates.example.org/p.tar.gz", true, false},
           {"http://127.0.0.1:8080/p.tar.gz", false, false},
           {"http://127.0.0.1:8080/p.tar.gz", true, true},
           {"http://localhost/p.tar.gz", true, true},
           {"http://[::1]:8080/p.tar.gz", true, true},
           {"http://127.0.0.1.example.org/p.tar.gz", true, false},
           {"ftp://updates.example.org/p.tar.gz", false, false},
           {"file:///tmp/p.tar.gz", true, false},
           {"https://", false, false},
           {"not an address", false, false},
       }) {
    // An empty text means that the address is accepted; otherwise the text is the reason for
    // refusing it.
    EXPECT_EQ(package_address_refusal(c.url, c.loopback_allowed).empty(), c.allowed) << c.url << " " << c.loopback_allowed;
  }
}

TEST_F(DownloadTest, AnHttpAddressIsRefusedBeforeAnythingIsAsked) {
  FakeHttpServer server([&](const FakeRequest&) { return FakeReply::with(200, "application/gzip", "package"); });
  DownloadOptions release_build = local();
  // The one setting that differs from the other tests. The server is running and would answer, so
  // its empty request list shows that the refusal came first.
  release_build.loopback_allowed = false;
  Seen seen;
  const DownloadResult r = download_to_file(server.url("/p.tar.gz"), file_, seen.events(), release_build);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "the package address was refused: \"" + server.url("/p.tar.gz") + "\" is not an https address");
  EXPECT_EQ(seen.starts, 0);
  EXPECT_TRUE(server.requests().empty());
  EXPECT_FALSE(fs::exists(file_));
}

// A release host that sends /hop/0 on through /hop/1 ... to /hop/<hops>, which is the package.
class RedirectChain {
 public:
  // The handler captures this because it needs server_.url() for absolute targets; that call
  // happens when a request arrives, after construction. With hops = 5, /hop/0 to /hop/4 redirect
  // and /hop/5 returns the body.
  RedirectChain(int hops, std::string body)
      : server_([this, hops, body = std::move(body)](const FakeRequest& request) {
          // Reads the number after the last slash, so "/hop/3" gives 3. std::stoi throws when no
          // number is there, so the chain must be asked for /hop/N targets.
          const int at = std::stoi(request.target.substr(request.target.rfind('/') + 1));
          if (at >= hops) return FakeReply::with(200, "application/gzip", body);
          FakeReply r;
          // Relative and absolute targets, as release hosts send both.
          const std::string next = at % 2 == 0 ? "/hop/" + std::to_string(at + 1) : server_.url("/hop/" + std::to_string(at + 1));
          // Both status codes occur along the chain: steps 0 and 3 answer 302, steps 1, 2 and 4
          // answer 301.
          r.bytes = "HTTP/1.1 " + std::string(at % 3 == 0 ? "302 Found" : "301 Moved") + "\r\nLocation: " + next +
                    "\r\nContent-Type: text/html\r\nContent-Length: 20\r\nConnection: close\r\n\r\n<a href=next>next</a>";
          return r;
        }) {}
  std::string start() const { return server_.url("/hop/0"); }
  // Lists the targets in the order they were asked for, which shows how far along the chain a
  // download went.
  std::vector<std::string> asked() const {
    std::vector<std::string> targets;
    for (const auto& r : server_.requests()) targets.push_back(r.target);
    return targets;
  }

 private:
  FakeHttpServer server_;
};

TEST_F(DownloadTest, FiveRedirectsAreFollowedToThePackage) {
  const std::string body = package_bytes(100000);
  // Five redirects are the most that is allowed, and they make six requests with the package
  // itself.
  RedirectChain chain(5, body);
  Seen seen;
  const DownloadResult r = download_to_file(chain.start(), file_, seen.events(), local());
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(read_file(file_), body);
  // Only the package's own head starts the progress, and only its bytes are counted.
  EXPECT_EQ(seen.starts, 1);
  EXPECT_EQ(seen.length, body.size());
  EXPECT_EQ(seen.total(), body.size());
  EXPECT_EQ(chain.asked(), (std::vector<std::string>{"/hop/0", "/hop/1", "/hop/2", "/hop/3", "/hop/4", "/hop/5"}));
}

TEST_F(DownloadTest, ASixthRedirectIsRefused) {
  // Here /hop/5 is itself the sixth redirect: it is still requested, but its answer is not
  // followed to /hop/6.
  RedirectChain chain(6, package_bytes(1000));
  Seen seen;
  const DownloadResult r = download_to_file(chain.start(), file_, seen.events(), local());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "the package download was redirected more than 5 times");
  EXPECT_EQ(seen.starts, 0);
  // The package at the end of the chain is never asked for.
  EXPECT_EQ(chain.asked(), (std::vector<std::string>{"/hop/0", "/hop/1", "/hop/2", "/hop/3", "/hop/4", "/hop/5"}));
  EXPECT_FALSE(fs::exists(file_));
}

TEST_F(DownloadTest, TheWholeDownloadHasATimeLimitBesideTheStallRule) {
  // Bytes keep coming, slower than the limit allows the whole to take.
  FakeHttpServer server([&](const FakeRequest&) {
    FakeReply r = raw("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + std::string(100, 'p'));
    r.stall = true;
    return r;
  });
  Seen seen;
  const auto began = std::chrono::steady_clock::now();
  // The stall limit of 60 seconds is far above the overall limit of 2, so the two rules cannot be
  // confused.
  const DownloadResult r = download_to_file(server.url("/p.tar.gz"), file_, seen.events(), local(60s, 2s));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "the package download took longer than 2 s");
  // Half the stall limit: ending before this shows that the stall rule was not what stopped the
  // download.
  EXPECT_LT(std::chrono::steady_clock::now() - began, 30s);
  EXPECT_FALSE(fs::exists(file_));
}

// The variables are the process's own: set for one test and put back as they were.
class ProxyVariables {
 public:
  // Clears both spellings of each variable first, so that a proxy configured on the machine cannot
  // change the route, then sets the ones given. Pass only names from this list, since those are
  // the ones the destructor restores.
  explicit ProxyVariables(const std::vector<std::pair<std::string, std::string>>& set) {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
      const char* value = std::getenv(name);
      // Copies the text before unsetenv, after which the pointer from getenv may no longer be
      // valid.
      saved_.emplace_back(name, value == nullptr ? std::nullopt : std::optional<std::string>(value));
      ::unsetenv(name);
    }
    for (const auto& [name, value] : set) ::setenv(name.c_str(), value.c_str(), 1);
  }
  ~ProxyVariables() {
    for (const auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }

 private:
  // An empty optional means that the variable was not set, which differs from one set to an empty
  // text; the destructor removes the former and restores the latter.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(DownloadTest, TheProxyOfTheStandardVariablesIsUsed) {
  const std::string body = package_bytes(50000);
  // Origin and proxy return different bodies, so the content of the file tells which route was
  // taken.
  FakeHttpServer origin([&](const FakeRequest&) { return FakeReply::with(200, "application/gzip", "not through the proxy"); });
  FakeHttpServer proxy([&](const FakeRequest&) { return FakeReply::with(200, "application/gzip", body); });
  {
    // The inner block ends the life of this object, so the variables are restored before the next
    // case sets its own.
    const ProxyVariables env({{"http_proxy", proxy.url("")}});
    Seen seen;
    const DownloadResult r = download_to_file(origin.url("/releases/p.tar.gz"), file_, seen.events(), local());
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(read_file(file_), body);
  }
  ASSERT_EQ(proxy.requests().size(), 1u);
  // A proxy is asked with the whole address.
  EXPECT_EQ(proxy.requests()[0].target, origin.url("/releases/p.tar.gz"));
  EXPECT_TRUE(origin.requests().empty());

  // no_proxy names the hosts reached directly.
  {
    const ProxyVariables env({{"http_proxy", proxy.url("")}, {"no_proxy", "127.0.0.1"}});
    Seen seen;
    ASSERT_TRUE(download_to_file(origin.url("/releases/p.tar.gz"), file_, seen.events(), local()).ok);
    EXPECT_EQ(read_file(file_), "not through the proxy");
  }
  // Still the one request from the first case, so the second download did not pass through the
  // proxy.
  EXPECT_EQ(proxy.requests().size(), 1u);
}

// The desktop's choice (when no variable decides) is what the download uses, for every address of
// the chain; "none" also overrides a variable.
TEST_F(DownloadTest, TheProxyOfTheOptionsChoiceIsUsed) {
  const std::string body = package_bytes(50000);
  FakeHttpServer origin([&](const FakeRequest&) { return FakeReply::with(200, "application/gzip", "not through the proxy"); });
  FakeHttpServer proxy([&](const FakeRequest&) { return FakeReply::with(200, "application/gzip", body); });
  std::vector<std::string> asked;
  DownloadOptions options = local();
  // Records each address it is asked about and then names the proxy; asked and proxy are held by
  // reference.
  options.proxy_for = [&](const std::string& url) {
    asked.push_back(url);
    return ProxyChoice{ProxyChoice::Kind::Given, proxy.url("")};
  };
  {
    // An empty list still clears the variables, so the route can come from the callback alone.
    const ProxyVariables env({});
    Seen seen;
    const DownloadResult r = download_to_file(origin.url("/releases/p.tar.gz"), file_, seen.events(), options);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(read_file(file_), body);
  }
  // With no redirect there is one address, and the choice is asked for once.
  EXPECT_EQ(asked, (std::vector<std::string>{origin.url("/releases/p.tar.gz")}));
  ASSERT_EQ(proxy.requests().size(), 1u);
  EXPECT_EQ(proxy.requests()[0].target, origin.url("/releases/p.tar.gz"));
  EXPECT_TRUE(origin.requests().empty());

  // A given choice with an empty address means a direct connection, unlike having no choice, where
  // the variables decide.
  options.proxy_for = [](const std::string&) { return ProxyChoice{ProxyChoice::Kind::Given, ""}; };
  {
    // Names a working proxy on purpose: if the variable won over the choice, the file would hold
    // the proxy's body.
    const ProxyVariables env({{"http_proxy", proxy.url("")}});
    Seen seen;
    ASSERT_TRUE(download_to_file(origin.url("/releases/p.tar.gz"), file_, seen.events(), options).ok);
    EXPECT_EQ(read_file(file_), "not through the proxy");
  }
  EXPECT_EQ(proxy.requests().size(), 1u);
}

}  // namespace
}  // namespace corvane::update
