// The file-save endpoint of the real program, serve-only, under a temporary HOME.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../test_support.hpp"
#include "host_process.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace testing_support;

// Sends save requests to the running host and checks both the JSON reply and the bytes that reach
// the disk. post() builds a complete request with a Content-Length taken from the body, exchange()
// delivers it and parse_reply() splits the answer. Files are expected in Downloads/Corvane below a
// temporary home that is new for each test. A request with "keep" returns a handle, and a later
// request can give that handle to rewrite the same file for as long as that run of the host lasts.
std::string post(const std::string& body, const std::string& extra_headers = "") {
  return "POST /api/local-file HTTP/1.1\r\nHost: 127.0.0.1:37175\r\nOrigin: http://127.0.0.1:37175\r\n"
         "Content-Type: application/json\r\n" +
         extra_headers + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

class LocalFileEndpointTest : public testing::Test {
 protected:
  void SetUp() override {
    // The folder has to exist before the start, because the harness keeps the program's error
    // output in it.
    fs::create_directories(home());
    host_.emplace(HostProcess::Options{.home = home(), .working_folder = tmp_.path()});
  }
  fs::path home() const { return tmp_.path() / "home"; }
  fs::path fixed() const { return home() / "Downloads" / "Corvane"; }
  // Outlives host_, which is declared after it and so destroyed first.
  TempDir tmp_;
  std::optional<HostProcess> host_;
};

TEST_F(LocalFileEndpointTest, WritesIntoTheFixedFolderAndRepliesWithThePath) {
  const auto r = exchange(post(R"({"filename":"net log.adi","picker":false,"dataBase64":"QURJRg==","type":"text/plain"})"),
                          false);
  const auto reply = parse_reply(r.bytes);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.headers.at("content-type"), "application/json; charset=utf-8");
  // The path is compared as plain text, which works while the temporary path has no character that
  // JSON would escape.
  EXPECT_EQ(reply.body, R"({"ok":true,"path":")" + (fixed() / "net log.adi").string() + "\"}");
  EXPECT_EQ(read_file(fixed() / "net log.adi"), "ADIF");
}

TEST_F(LocalFileEndpointTest, WithoutAWindowADialogRequestGoesToTheFixedFolder) {
  // Asks for the dialog with "picker":true, yet the expected path is the same as for a request
  // with false.
  const auto reply = parse_reply(exchange(post(R"({"filename":"x.xlsx","picker":true,"dataBase64":"eA=="})")).bytes);
  EXPECT_EQ(reply.body, R"({"ok":true,"path":")" + (fixed() / "x.xlsx").string() + "\"}");
}

TEST_F(LocalFileEndpointTest, RefusalsComeWithTheirStatus) {
  struct Case {
    std::string body;
    int status;
    std::string reply;
  };
  // In the second case the raw string keeps \n as a JSON escape, so the parsed data holds a real
  // line break, which is refused. In the third, "QUJ" has three characters where Base64 needs
  // groups of four. The last has a name that cannot be a file, so it fails at the write and gives
  // 502 where the bad input gives 400.
  for (const auto& c : {Case{"{oops", 400, R"({"ok":false,"error":"invalid json"})"},
                        Case{R"({"dataBase64":"QUJD\nRA=="})", 400, R"({"ok":false,"error":"invalid data"})"},
                        Case{R"({"dataBase64":"QUJ"})", 400, R"({"ok":false,"error":"invalid data"})"},
                        Case{R"({"filename":"..","picker":false})", 502, R"({"ok":false,"error":"cannot write file"})"}}) {
    const auto reply = parse_reply(exchange(post(c.body)).bytes);
    EXPECT_EQ(reply.status, c.status) << c.body;
    EXPECT_EQ(reply.body, c.reply) << c.body;
  }
}

TEST_F(LocalFileEndpointTest, LargeWorkbookSplitOverManyPacketsArrivesWhole) {
  std::string data;
  // The length is a multiple of 3, so the encoder below needs no padding and never reads past the
  // end at i + 2.
  for (int i = 0; i < 300000; ++i) data += static_cast<char>('A' + i % 26);
  // Every 3 letters of this alphabet encode to 4 Base64 characters; build the text directly.
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string encoded;
  for (std::size_t i = 0; i < data.size(); i += 3) {
    // Packs three bytes into 24 bits and takes them out six at a time from the top. "ABC" is
    // 0x414243, which splits into 16, 20, 9 and 3 and gives "QUJD".
    const unsigned v = (static_cast<unsigned char>(data[i]) << 16) | (static_cast<unsigned char>(data[i + 1]) << 8) |
                       static_cast<unsigned char>(data[i + 2]);
    for (int s = 18; s >= 0; s -= 6) encoded += kAlphabet[(v >> s) & 63];
  }
  const std::string request = post(R"({"filename":"big.xlsx","picker":false,"dataBase64":")" + encoded + "\"}");
  Client c;
  // The encoded data alone is 400000 characters, so the body is spread over more than 400 sends
  // and the host has to join the pieces. substr shortens the last one by itself.
  for (std::size_t at = 0; at < request.size(); at += 1000) ASSERT_TRUE(c.send(request.substr(at, 1000)));
  const auto reply = parse_reply(c.read_all().bytes);
  EXPECT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(read_file(fixed() / "big.xlsx"), data);
}

TEST_F(LocalFileEndpointTest, ForeignPageCannotSave) {
  const std::string body = R"({"filename":"evil.txt","picker":false,"dataBase64":"ZXZpbA=="})";
  // Written by hand because post() always adds the console's own Origin. There is no Host line, so
  // the refusal rests on the Origin alone.
  const std::string request = "POST /api/local-file HTTP/1.1\r\nOrigin: http://evil.example\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n" + body;
  const auto r = exchange(request);
  EXPECT_TRUE(r.closed);
  EXPECT_EQ(r.bytes, "");
  // A silent close would not prove much by itself; the file must not have been written before it
  // either.
  EXPECT_FALSE(fs::exists(fixed() / "evil.txt"));
}

// The searched text is 10 characters long, so the value starts at + 10 and runs to the next quote.
// Without a handle the result is empty, which the length check in the test then catches.
std::string handle_in(const std::string& body) {
  const auto at = body.find(R"("handle":")");
  if (at == std::string::npos) return "";
  const auto start = at + 10;
  return body.substr(start, body.find('"', start) - start);
}

// Every regular file below `root` but the error output the test harness keeps in HOME.
std::vector<fs::path> files_below(const fs::path& root) {
  // Sorted at the end because directory iteration has no set order and the caller compares whole
  // lists.
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file() && entry.path().filename() != ".corvane-stderr.txt") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

TEST_F(LocalFileEndpointTest, KeptFileIsRewrittenByItsHandleAndRefusedAfterARestart) {
  const auto first = parse_reply(exchange(post(R"({"filename":"net.xlsx","picker":true,"keep":true,"dataBase64":"b25l"})")).bytes);
  ASSERT_EQ(first.status, 200) << first.body;
  const std::string handle = handle_in(first.body);
  // Stops here if the handle does not have the expected length, since the later requests are built
  // from it.
  ASSERT_EQ(handle.size(), 32u) << first.body;
  EXPECT_EQ(read_file(fixed() / "net.xlsx"), "one");

  // The name and folder in the request are not used with a handle.
  const auto second = parse_reply(exchange(post(
      R"({"handle":")" + handle + R"(","filename":"../../escape.xlsx","picker":false,"dataBase64":"dHdv"})")).bytes);
  EXPECT_EQ(second.status, 200);
  EXPECT_EQ(second.body, R"({"ok":true,"path":")" + (fixed() / "net.xlsx").string() + "\"}");
  EXPECT_EQ(read_file(fixed() / "net.xlsx"), "two");

  // A handle of the right length that was never given out. It is refused and does not fall back to
  // saving under the name "u.xlsx"; the file list at the end would show that file.
  const auto unknown = parse_reply(
      exchange(post(R"({"handle":"0123456789abcdef0123456789abcdef","filename":"u.xlsx","dataBase64":"eA=="})")).bytes);
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.body, R"({"ok":false,"error":"kept file unknown","code":"kept-file-unknown"})");

  // A new run knows none of the old handles.
  host_.reset();
  // The old run is ended first because both listen on the same port.
  host_.emplace(HostProcess::Options{.home = home(), .working_folder = tmp_.path()});
  const auto stale = parse_reply(exchange(post(R"({"handle":")" + handle + R"(","dataBase64":"dGhyZWU="})")).bytes);
  EXPECT_EQ(stale.status, 404);
  EXPECT_EQ(stale.body, R"({"ok":false,"error":"kept file unknown","code":"kept-file-unknown"})");
  // The refused request carried other data, so the old content shows that it wrote nothing.
  EXPECT_EQ(read_file(fixed() / "net.xlsx"), "two");
  // Lists the whole temporary tree. From the save folder, "../../escape.xlsx" would land directly
  // in the home folder, so an escaped file would appear here too.
  EXPECT_EQ(files_below(tmp_.path()), std::vector<fs::path>{fixed() / "net.xlsx"});
}

}  // namespace
}  // namespace corvane
