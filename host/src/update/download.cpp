/*
 * Downloads a package over HTTP(S) into a file descriptor or a new file, within one time limit for
 * the whole chain of redirects. download_to_fd checks each address, runs one libcurl request for
 * it and either follows the redirect itself or finishes. During a request the header callback
 * judges the response and the body callback stores the bytes; both record the outcome in a
 * Transfer that the loop reads afterwards. An error is returned as a text for display.
 */
#include "update/download.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <charconv>
#include <memory>
#include <cstring>
#include <string_view>

namespace corvane::update {

namespace {

// State of a single request, shared by the callbacks and download_to_fd. A fresh one is made for
// each address, so counts and flags from a redirect do not reach the next request.
struct Transfer {
  int fd = -1;
  const DownloadEvents* events = nullptr;
  long status = 0;
  std::optional<std::uint64_t> content_length;
  bool started = false;
  bool redirected = false;  // a redirect's head: its body is skipped
  bool refused = false;
  bool too_large = false;
  bool write_failed = false;
  std::uint64_t received = 0;
  std::uint64_t skipped = 0;
};

constexpr std::uint64_t kRedirectBodyCap = 64 * 1024;

// Setting bit 0x20 turns "A" to "Z" into lower case and leaves "-" and ":" as they are, so
// `prefix` must be in lower case.
bool starts_with_icase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    const char a = static_cast<char>(text[i] | 0x20);
    if (a != prefix[i]) return false;
  }
  return true;
}

bool is_redirect(long status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

// libcurl hands over one header line per call. Returning anything but the line's size makes it
// abort the transfer, which is how an unwanted answer is stopped before its body.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  // A status line opens a new head, possibly after an interim one such as 100, so what the earlier
  // head set is cleared. In "HTTP/1.1 200 OK" the three characters after the first space give 200.
  if (line.starts_with("HTTP/")) {
    const std::size_t space = line.find(' ');
    t.status = 0;
    if (space != std::string_view::npos) {
      const std::string_view code = line.substr(space + 1, 3);
      std::from_chars(code.data(), code.data() + code.size(), t.status);
    }
    t.content_length.reset();
    t.redirected = false;
    return line.size();
  }
  if (starts_with_icase(line, "content-length:")) {
    std::string_view value = line.substr(15);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) value.remove_suffix(1);
    std::uint64_t length = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
    // Only a value that is a number throughout counts; otherwise the length stays unknown and the
    // size is checked on the body alone.
    if (ec == std::errc() && end == value.data() + value.size()) t.content_length = length;
    return line.size();
  }
  // The empty line ends a head. Interim 1xx heads are passed over, because the real answer follows
  // them.
  if ((line == "\r\n" || line == "\n") && (t.status < 100 || t.status >= 200)) {
    if (is_redirect(t.status)) {
      t.redirected = true;
      return line.size();
    }
    if (t.status < 200 || t.status >= 300) {
      t.refused = true;
      return 0;
    }
    // Turns down a declared size before any byte is stored; on_body enforces the same cap when no
    // length was sent.
    if (t.content_length && *t.content_length > kPackageCap) {
      t.too_large = true;
      return 0;
    }
    t.started = true;
    if (t.events->start) t.events->start(t.content_length);
  }
  return line.size();
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if (t.redirected) {
    // A redirect's page says nothing the Location header does not; a long one is not read.
    t.skipped += n;
    if (t.skipped > kRedirectBodyCap) {
      t.too_large = true;
      return 0;
    }
    return n;
  }
  // Checked before writing, so the descriptor is never given more than kPackageCap bytes in one
  // request.
  if (t.received + n > kPackageCap) {
    t.too_large = true;
    return 0;
  }
  std::size_t left = n;
  const char* p = data;
  while (left > 0) {
    // write may take less than asked: if 10000 of 16384 bytes go out, the loop comes back for the
    // other 6384. A signal before anything was written just repeats the call.
    const ssize_t w = ::write(t.fd, p, left);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) {
      t.write_failed = true;
      return 0;
    }
    p += w;
    left -= static_cast<std::size_t>(w);
  }
  // Counted only once the whole block is written, so `received` can be compared with the declared
  // length at the end.
  t.received += n;
  if (t.events->chunk) t.events->chunk(n);
  return n;
}

DownloadResult download_failed(std::string text) { return DownloadResult{false, std::move(text)}; }

struct UrlCloser {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// Empty when the address lacks the part. The text is copied because libcurl's string has to be
// released with curl_free.
std::string url_part(CURLU* u, CURLUPart part) {
  char* value = nullptr;
  if (curl_url_get(u, part, &value, 0) != CURLUE_OK || value == nullptr) return {};
  std::string text(value);
  curl_free(value);
  return text;
}

bool is_loopback_host(std::string host) {
  for (char& c : host) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]" || host == "::1";
}

}  // namespace

// An empty text means the address is accepted; otherwise it is the reason, which the caller puts
// after its own words. Plain http passes only with `loopback_allowed` and a loopback host.
std::string package_address_refusal(const std::string& url, bool loopback_allowed) {
  std::unique_ptr<CURLU, UrlCloser> u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return "\"" + url + "\" is not an address";
  const std::string scheme = url_part(u.get(), CURLUPART_SCHEME);
  const std::string host = url_part(u.get(), CURLUPART_HOST);
  if (host.empty()) return "\"" + url + "\" names no host";
  if (scheme == "https") return {};
  if (scheme == "http" && loopback_allowed && is_loopback_host(host)) return {};
  return "\"" + url + "\" is not an https address";
}

namespace {

// One request of the chain: the package, or a redirect whose target lands in `location`.
CURLcode fetch_once(const std::string& url, Transfer& t, std::chrono::milliseconds time_left, const DownloadOptions& options,
                    std::string& location, std::string& error_text) {
  CURL* curl = curl_easy_init();
  if (curl == nullptr) {
    error_text = "the HTTP client could not be set up";
    return CURLE_FAILED_INIT;
  }
  // libcurl writes into this buffer while the handle lives, so it must stay in scope until the
  // cleanup below.
  char error[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
#if LIBCURL_VERSION_NUM >= 0x075500
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
#else
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#endif
  // Followed here, so that every address of the chain passes the same check.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
  curl_easy_setopt(curl, CURLOPT_DISALLOW_USERNAME_IN_URL, 1L);
  // Without a proxy of the choice's own libcurl takes it from the standard variables, as an operator
  // behind a required proxy has them set. The package is signed, so a proxy can stop it but not change it.
  const ProxyChoice proxy = options.proxy_for ? options.proxy_for(url) : ProxyChoice{};
  // An empty string is passed on too: libcurl then uses no proxy even if a variable names one.
  if (proxy.kind == ProxyChoice::Kind::Given) curl_easy_setopt(curl, CURLOPT_PROXY, proxy.proxy.c_str());
  // Keeps libcurl from using signals for its timeouts, which matters when the download runs on a
  // thread.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(options.connect_timeout.count()));
  // Zero would mean no limit to libcurl, so at least 1 ms is passed.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(time_left.count(), 1)));
  // Together with the next option this ends a transfer that stays below 1 byte per second for
  // `stall_timeout`.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.stall_timeout.count()));
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "Corvane/" CORVANE_VERSION);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  const CURLcode code = curl_easy_perform(curl);
  location.clear();
  if (code == CURLE_OK && t.redirected) {
    // Resolved against the request's address by libcurl, relative targets included.
    char* target = nullptr;
    // The target string belongs to the handle, so it is copied before the cleanup.
    if (curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &target) == CURLE_OK && target != nullptr) location = target;
  }
  // The buffer holds the more detailed message but may be empty; the general text for the code
  // then stands in.
  error_text = error[0] != '\0' ? error : curl_easy_strerror(code);
  curl_easy_cleanup(curl);
  return code;
}

// 600 s reads "10 min", while 90 s stays "90 s".
std::string minutes_text(std::chrono::seconds limit) {
  if (limit.count() % 60 == 0) return std::to_string(limit.count() / 60) + " min";
  return std::to_string(limit.count()) + " s";
}

}  // namespace

// Writes from the descriptor's current position and neither truncates nor closes it; that is left
// to the caller. After a failure it may hold part of the package. Redirect pages are not written
// to it.
DownloadResult download_to_fd(const std::string& url, int fd, const DownloadEvents& events, const DownloadOptions& options) {
  static const bool curl_ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  if (!curl_ready) return download_failed("the HTTP client could not be started");
  using Clock = std::chrono::steady_clock;
  // Set once before the loop, so redirects share the time. The steady clock is not moved by
  // changes to the system time.
  const Clock::time_point deadline = Clock::now() + options.overall_timeout;
  std::string address = url;
  for (int redirects = 0;; ++redirects) {
    if (const std::string refusal = package_address_refusal(address, options.loopback_allowed); !refusal.empty()) {
      return download_failed(redirects == 0 ? "the package address was refused: " + refusal
                                            : "the package's redirect was refused: " + refusal);
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return download_failed("the package download took longer than " + minutes_text(options.overall_timeout));
    Transfer t;
    t.fd = fd;
    t.events = &events;
    std::string location;
    std::string error_text;
    const CURLcode code = fetch_once(address, t, left, options, location, error_text);
    // These flags are read before `code`, because a callback that aborts shows up there only as a
    // general write error.
    if (t.refused) return download_failed("the package download was answered with HTTP " + std::to_string(t.status));
    if (t.too_large) return download_failed(t.redirected ? "a redirect of the package download was too long" : "the package is larger than allowed");
    if (t.write_failed) return download_failed(std::string("the package could not be stored: ") + std::strerror(errno));
    // libcurl's own clock ends the transfer at the deadline, a moment before ours may.
    if (code == CURLE_OPERATION_TIMEDOUT && Clock::now() + std::chrono::milliseconds(500) >= deadline) {
      return download_failed("the package download took longer than " + minutes_text(options.overall_timeout));
    }
    if (code != CURLE_OK) return download_failed("the package could not be downloaded: " + error_text);
    if (t.redirected) {
      if (location.empty()) return download_failed("the package download was redirected (HTTP " + std::to_string(t.status) + ") to no address");
      // `redirects` counts those already followed, so kMaxRedirects may be followed and the next
      // one fails, after kMaxRedirects + 1 requests.
      if (redirects == kMaxRedirects) return download_failed("the package download was redirected more than " + std::to_string(kMaxRedirects) + " times");
      address = location;
      continue;
    }
    if (t.content_length && t.received != *t.content_length) return download_failed("the package download ended early");
    // Success is reported only after the data has been flushed to storage, so a late write error
    // still fails the download.
    if (::fsync(fd) != 0) return download_failed(std::string("the package could not be stored: ") + std::strerror(errno));
    return DownloadResult{true, {}};
  }
}

DownloadResult download_to_file(const std::string& url, const std::filesystem::path& file, const DownloadEvents& events,
                                const DownloadOptions& options) {
  std::error_code ec;
  // O_EXCL below fails if the name exists, so a leftover is removed first. Its error is ignored,
  // as open then reports what is in the way.
  std::filesystem::remove(file, ec);
  // The file must be newly created here and is not reached through a symbolic link; only this user
  // can read or write it, and it is closed in programs this process starts.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return download_failed("the package cannot be stored in " + file.string() + ": " + std::strerror(errno));
  DownloadResult result = download_to_fd(url, fd, events, options);
  ::close(fd);
  // A partial package does not stay behind under the file's name.
  if (!result.ok) std::filesystem::remove(file, ec);
  return result;
}

}  // namespace corvane::update
