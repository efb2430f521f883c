/*
 * Runs download_to_file against a local fake HTTP server and compares three things with what was
 * sent: the result, the events reported on the way and the file left on disk. Each test sets the
 * server's reply, passes callbacks that record into a Seen, and looks at both once the call has
 * returned. Replies that must fail sit in one table behind a single parameterised test. A refused
 * connection and a file URL have tests of their own, since no server reply is involved there.
 */
#include "update/download.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <numeric>

#include "fake_http_server.hpp"
#include "test_support.hpp"

namespace corvane::update {
namespace {

namespace fs = std::filesystem;
using namespace testing_support;
using namespace std::chrono_literals;

// What the download told along the way.
struct Seen {
  int starts = 0;
  std::optional<std::uint64_t> length;
  std::vector<std::size_t> chunks;
  // This stays set once a chunk has come too early, which the count of starts and the list of
  // chunks could not show afterwards.
  bool chunk_before_start = false;

  // The callbacks hold a pointer to this object, so it must stay alive and in place until the
  // download has returned.
  DownloadEvents events() {
    DownloadEvents e;
    e.start = [this](std::optional<std::uint64_t> l) {
      ++starts;
      length = l;
    };
    e.chunk = [this](std::size_t n) {
      if (starts == 0) chunk_before_start = true;
      chunks.push_back(n);
    };
    return e;
  }
  // The uint64_t seed sets the type of the running sum; a plain 0 would add up in int.
  std::uint64_t total() const { return std::accumulate(chunks.begin(), chunks.end(), std::uint64_t{0}); }
};

// The bytes depend on their position, so a lost, repeated or swapped piece shows up in the
// comparison. The i * 131 part alone would repeat every 256 bytes; i / 7 shifts it, so byte 0 is 0
// but byte 256 is 36.
std::string package_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
  return bytes;
}

class DownloadTest : public testing::Test {
 protected:
  TempDir tmp_{"corvane-download"};
  // Built from tmp_, which therefore has to be declared first.
  fs::path file_ = tmp_.path() / "corvane.download.tar.gz";
};

TEST_F(DownloadTest, ThePackageArrivesWholeWithStartTotalAndEveryChunk) {
  // 3145745 bytes: enough that more than one chunk is expected, with an odd tail that fills no
  // round buffer size.
  const std::string body = package_bytes(3 * 1024 * 1024 + 17);
  FakeHttpServer server([&](const FakeRequest&) { return FakeReply::with(200, "application/gzip", body); });
  Seen seen;
  const DownloadResult r = download_to_file(server.url("/releases/corvane-1.4.4.tar.gz"), file_, seen.events());
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(read_file(file_), body);
  EXPECT_EQ(seen.starts, 1);
  // An empty optional equals no value, so this also checks that a length was told at all.
  EXPECT_EQ(seen.length, body.size());
  EXPECT_FALSE(seen.chunk_before_start);
  EXPECT_EQ(seen.total(), body.size());
  EXPECT_GT(seen.chunks.size(), 1u);
  struct stat st {};
  ASSERT_EQ(::stat(file_.c_str(), &st), 0);
  // The mask leaves the permission bits: the owner may read and write, nobody else may do
  // anything.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const auto requests = server.requests();
  // One request in all, so neither a probe beforehand nor a second try is made.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/releases/corvane-1.4.4.tar.gz");
  EXPECT_EQ(requests[0].header("User-Agent"), std::string("Corvane/") + CORVANE_VERSION);
}

TEST_F(DownloadTest, WithoutALengthTheStartSaysNothingOfTheTotal) {
  const std::string body = package_bytes(200000);
  FakeHttpServer server([&](const FakeRequest&) {
    FakeReply r;
    // With no Content-Length the body ends where the connection closes, so the total cannot be
    // known at the start.
    r.bytes = "HTTP/1.1 200 OK\r\nContent-Type: application/gzip\r\nConnection: close\r\n\r\n" + body;
    return r;
  });
  Seen seen;
  const DownloadResult r = download_to_file(server.url("/p.tar.gz"), file_, seen.events());
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(read_file(file_), body);
  EXPECT_EQ(seen.starts, 1);
  EXPECT_FALSE(seen.length);
  EXPECT_EQ(seen.total(), body.size());
}

TEST_F(DownloadTest, AnEarlierFileOfTheSameNameIsReplaced) {
  // The old content is longer than "new"; writing over it without cutting it off would leave its
  // tail in the file.
  write_file(file_, "left over from an attempt that was cut short, and longer than the package");
  FakeHttpServer server([&](const FakeRequest&) { return FakeReply::with(200, "application/gzip", "new"); });
  Seen seen;
  ASSERT_TRUE(download_to_file(server.url("/p.tar.gz"), file_, seen.events()).ok);
  EXPECT_EQ(read_file(file_), "new");
}

// Downloads that fail: each says why and leaves no file behind.
struct FailedDownload {
  std::string name;
  std::function<FakeReply()> reply;
  // Compared as a prefix, so a row may leave out the end of a message.
  std::string said_starts;
  bool started;  // whether the start event came before the failure
};

// GoogleTest finds this by argument type and prints the row's name in place of the object's raw
// bytes.
void PrintTo(const FailedDownload& c, std::ostream* os) { *os << c.name; }

class DownloadFailure : public DownloadTest, public testing::WithParamInterface<FailedDownload> {};

TEST_P(DownloadFailure, SaysWhyAndKeepsNothing) {
  const auto& c = GetParam();
  FakeHttpServer server([&](const FakeRequest&) { return c.reply(); });
  Seen seen;
  // The other tests leave these two durations to their defaults; short ones keep the stalled row
  // from holding up the run.
  const DownloadResult r = download_to_file(server.url("/p.tar.gz"), file_, seen.events(), 5s, 1s);
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.error.starts_with(c.said_starts)) << r.error;
  EXPECT_EQ(seen.starts, c.started ? 1 : 0);
  EXPECT_FALSE(fs::exists(file_));
}

// The bytes hold the status line and headers too, so a row can announce more than it sends or
// answer with something that is not HTTP.
FakeReply raw(std::string bytes) {
  FakeReply r;
  r.bytes = std::move(bytes);
  return r;
}

// Rows differ in whether the start event is due. An error status or an announced 2147483648 bytes
// (2 GiB) is refused from the headers alone, so no start is reported. The cut_short row passes the
// headers and then delivers 5000 of 100000 bytes, so its failure follows a start.
INSTANTIATE_TEST_SUITE_P(
    Table, DownloadFailure,
    testing::Values(
        FailedDownload{"not_found", [] { return FakeReply::with(404, "text/plain", "no such package"); },
                       "the package download was answered with HTTP 404", false},
        FailedDownload{"server_error", [] { return FakeReply::with(503, "text/plain", "busy"); },
                       "the package download was answered with HTTP 503", false},
        // A redirect is not followed: the manifest names the package itself.
        FailedDownload{"redirect",
                       [] { return raw("HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:1/\r\nContent-Length: 0\r\n\r\n"); },
                       "the package download was answered with HTTP 302", false},
        FailedDownload{"cut_short",
                       [] { return raw("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\nConnection: close\r\n\r\n" + std::string(5000, 'p')); },
                       "the package", true},
        FailedDownload{"too_large_announced",
                       [] { return raw("HTTP/1.1 200 OK\r\nContent-Length: 2147483648\r\nConnection: close\r\n\r\n"); },
                       "the package is larger than allowed", false},
        FailedDownload{"stalled",
                       [] {
                         // Only 100 of the 100000 announced bytes are given, so the start has been
                         // reported by the time the download fails.
                         FakeReply r = raw("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + std::string(100, 'p'));
                         r.stall = true;
                         return r;
                       },
                       "the package could not be downloaded", true},
        FailedDownload{"not_http", [] { return raw("SSH-2.0-OpenSSH_9.2\r\n"); }, "the package could not be downloaded",
                       false}),
    [](const auto& info) { return info.param.name; });

TEST_F(DownloadTest, NothingListeningIsAFailureWithoutStart) {
  Seen seen;
  const DownloadResult r = download_to_file(refused_url("/p.tar.gz"), file_, seen.events());
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.error.starts_with("the package could not be downloaded")) << r.error;
  EXPECT_EQ(seen.starts, 0);
  EXPECT_FALSE(fs::exists(file_));
}

TEST_F(DownloadTest, OnlyHttpAndHttpsAreFetched) {
  // The local file does exist, so a client that honoured file URLs would succeed here and the test
  // would notice.
  write_file(tmp_.path() / "local.tar.gz", "local bytes");
  Seen seen;
  const DownloadResult r = download_to_file("file://" + (tmp_.path() / "local.tar.gz").string(), file_, seen.events());
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(fs::exists(file_));
}

}  // namespace
}  // namespace corvane::update
