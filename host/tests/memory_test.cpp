// Hostile requests cost memory in proportion to what arrived, never many times over: each case runs
// in a child process whose peak resident memory is measured around the parsing of its input.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "endpoints/local_file.hpp"
#include "server/request_guard.hpp"
#include "server/request_reader.hpp"
#include "server/static_files.hpp"
#include "test_support.hpp"

namespace corvane {
namespace {

using testing_support::TempDir;
using testing_support::write_file;

constexpr std::size_t kHostileSize = 20 * 1024 * 1024;
constexpr std::size_t kPeakLimit = 64 * 1000 * 1000;

std::optional<std::size_t> peak_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stoul(line.substr(6));
  }
  return std::nullopt;
}

// The child's peak starts where its memory stands now, not at what it inherited.
bool reset_peak() {
  const int fd = ::open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::write(fd, "5", 1) == 1;
  ::close(fd);
  return ok;
}

// How far the peak resident memory of a child rose while it did the work on the input it made
// first, in bytes; nothing when it could not be measured or the child failed.
std::optional<std::size_t> peak_growth_in_child(const std::function<std::string()>& make_input,
                                                const std::function<void(const std::string&)>& work) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return std::nullopt;
  const pid_t pid = ::fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    ::close(pipe_fds[0]);
    const std::string input = make_input();
    if (!reset_peak()) ::_exit(2);
    const auto before = peak_kib();
    work(input);
    const auto after = peak_kib();
    if (!before || !after) ::_exit(3);
    const std::size_t growth = (*after - *before) * 1024;
    if (::write(pipe_fds[1], &growth, sizeof growth) != sizeof growth) ::_exit(4);
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::size_t growth = 0;
  const bool got = ::read(pipe_fds[0], &growth, sizeof growth) == sizeof growth;
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return growth;
}

// Built in one piece, so making the input costs no more than the input.
std::string request_of(std::string_view start, std::string_view repeated, std::string_view end) {
  std::string request;
  request.reserve(start.size() + kHostileSize + repeated.size() + end.size());
  request += start;
  while (request.size() < start.size() + kHostileSize) request += repeated;
  request += end;
  return request;
}

std::string blank_line_head() { return request_of("GET / HTTP/1.1\r\n", "\n", ""); }
std::string long_target_request() { return request_of("GET ", "/a", " HTTP/1.1\r\n\r\n"); }
std::string long_target() { return request_of("", "/a", ""); }
std::string nested_json() { return request_of("", "[", ""); }
std::string nested_json_request() {
  return request_of("POST /api/local-file HTTP/1.1\r\ncontent-length: " + std::to_string(kHostileSize) + "\r\n\r\n",
                    "[", "");
}

// Fed as the connection does, chunk by chunk, until the reader is done with it.
void feed_reader(const std::string& request) {
  RequestReader reader(RequestReader::Limits{}, [](std::string_view) { return RequestReader::BodyUse::Keep; });
  for (std::size_t at = 0; at < request.size(); at += kReceiveChunk) {
    if (reader.feed(std::string_view(request).substr(at, kReceiveChunk)) != RequestReader::State::NeedMore) return;
  }
}

struct MemoryCase {
  std::string name;
  std::function<std::string()> make_input;
  std::function<void(const std::string& input, const std::filesystem::path& web_root)> work;
};

void PrintTo(const MemoryCase& c, std::ostream* os) { *os << c.name; }

class MemoryTest : public testing::TestWithParam<MemoryCase> {};

TEST_P(MemoryTest, ParsingPeakStaysBounded) {
  TempDir tmp;
  const auto root = tmp.path() / "dist";
  write_file(root / "index.html", "console");
  const auto growth =
      peak_growth_in_child(GetParam().make_input, [&](const std::string& input) { GetParam().work(input, root); });
  ASSERT_TRUE(growth.has_value()) << "the child could not measure its memory";
  EXPECT_LT(*growth, kPeakLimit) << GetParam().name << ": " << *growth / 1000000 << " MB";
}

INSTANTIATE_TEST_SUITE_P(
    HostileRequests, MemoryTest,
    testing::Values(
        MemoryCase{"blank_line_head_read", blank_line_head, [](const auto& in, const auto&) { feed_reader(in); }},
        MemoryCase{"blank_line_head_parsed", blank_line_head,
                   [](const auto& in, const auto&) {
                     (void)content_length_from_head(in);
                     (void)request_allowed(in);
                     (void)parse_request_line(in);
                   }},
        MemoryCase{"long_target_read", long_target_request, [](const auto& in, const auto&) { feed_reader(in); }},
        MemoryCase{"long_target_parsed", long_target_request,
                   [](const auto& in, const auto&) { (void)parse_request_line(in); }},
        MemoryCase{"long_target_resolved", long_target,
                   [](const auto& in, const auto& root) { (void)resolve_static_path(root, in); }},
        MemoryCase{"nested_json_read", nested_json_request, [](const auto& in, const auto&) { feed_reader(in); }},
        MemoryCase{"nested_json_handled", nested_json,
                   [](const auto& in, const auto& root) {
                     (void)handle_local_file(in, root.parent_path().string(), nullptr);
                   }}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace corvane
