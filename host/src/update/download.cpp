#include "update/download.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string_view>

namespace corvane::update {

namespace {

struct Transfer {
  int fd = -1;
  const DownloadEvents* events = nullptr;
  long status = 0;
  std::optional<std::uint64_t> content_length;
  bool started = false;
  bool refused = false;
  bool too_large = false;
  bool write_failed = false;
  std::uint64_t received = 0;
};

bool starts_with_icase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    const char a = static_cast<char>(text[i] | 0x20);
    if (a != prefix[i]) return false;
  }
  return true;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    const std::size_t space = line.find(' ');
    t.status = 0;
    if (space != std::string_view::npos) {
      const std::string_view code = line.substr(space + 1, 3);
      std::from_chars(code.data(), code.data() + code.size(), t.status);
    }
    t.content_length.reset();
    return line.size();
  }
  if (starts_with_icase(line, "content-length:")) {
    std::string_view value = line.substr(15);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) value.remove_suffix(1);
    std::uint64_t length = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
    if (ec == std::errc() && end == value.data() + value.size()) t.content_length = length;
    return line.size();
  }
  if ((line == "\r\n" || line == "\n") && (t.status < 100 || t.status >= 200)) {
    if (t.status < 200 || t.status >= 300) {
      t.refused = true;
      return 0;
    }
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
  if (t.received + n > kPackageCap) {
    t.too_large = true;
    return 0;
  }
  std::size_t left = n;
  const char* p = data;
  while (left > 0) {
    const ssize_t w = ::write(t.fd, p, left);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) {
      t.write_failed = true;
      return 0;
    }
    p += w;
    left -= static_cast<std::size_t>(w);
  }
  t.received += n;
  if (t.events->chunk) t.events->chunk(n);
  return n;
}

DownloadResult download_failed(std::string text) { return DownloadResult{false, std::move(text)}; }

}  // namespace

DownloadResult download_to_file(const std::string& url, const std::filesystem::path& file, const DownloadEvents& events,
                                std::chrono::seconds connect_timeout, std::chrono::seconds stall_timeout) {
  static const bool curl_ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  if (!curl_ready) return download_failed("the HTTP client could not be started");
  std::error_code ec;
  std::filesystem::remove(file, ec);
  Transfer t;
  t.events = &events;
  t.fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (t.fd < 0) return download_failed("the package cannot be stored in " + file.string() + ": " + std::strerror(errno));
  CURL* curl = curl_easy_init();
  if (curl == nullptr) {
    ::close(t.fd);
    return download_failed("the HTTP client could not be set up");
  }
  char error[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
#if LIBCURL_VERSION_NUM >= 0x075500
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
#else
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#endif
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(connect_timeout.count()));
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(stall_timeout.count()));
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "Corvane/" CORVANE_VERSION);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  const CURLcode code = curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  const bool synced = ::fsync(t.fd) == 0;
  ::close(t.fd);
  DownloadResult result{true, {}};
  if (t.refused) {
    result = download_failed("the package download was answered with HTTP " + std::to_string(t.status));
  } else if (t.too_large) {
    result = download_failed("the package is larger than allowed");
  } else if (t.write_failed || !synced) {
    result = download_failed("the package could not be stored in " + file.string());
  } else if (code != CURLE_OK) {
    result = download_failed(std::string("the package could not be downloaded: ") + (error[0] != '\0' ? error : curl_easy_strerror(code)));
  } else if (t.content_length && t.received != *t.content_length) {
    result = download_failed("the package download ended early");
  }
  if (!result.ok) std::filesystem::remove(file, ec);
  return result;
}

}  // namespace corvane::update
