#include "net/http_client.hpp"

#include <curl/curl.h>

#include <charconv>
#include <string_view>

#include "server/text.hpp"

namespace corvane {

namespace {

// Owns one easy handle; copying or moving it would free the handle twice.
class CurlEasy {
 public:
  CurlEasy() : handle_(curl_easy_init()) {}
  ~CurlEasy() {
    if (handle_ != nullptr) curl_easy_cleanup(handle_);
  }
  CurlEasy(const CurlEasy&) = delete;
  CurlEasy& operator=(const CurlEasy&) = delete;
  CurlEasy(CurlEasy&&) = delete;
  CurlEasy& operator=(CurlEasy&&) = delete;

  CURL* get() const { return handle_; }

 private:
  CURL* handle_;
};

// Owns a header list.
class CurlHeaderList {
 public:
  CurlHeaderList() = default;
  ~CurlHeaderList() { curl_slist_free_all(list_); }
  CurlHeaderList(const CurlHeaderList&) = delete;
  CurlHeaderList& operator=(const CurlHeaderList&) = delete;
  CurlHeaderList(CurlHeaderList&&) = delete;
  CurlHeaderList& operator=(CurlHeaderList&&) = delete;

  bool add(const std::string& line) {
    curl_slist* grown = curl_slist_append(list_, line.c_str());
    if (grown == nullptr) return false;
    list_ = grown;
    return true;
  }
  curl_slist* get() const { return list_; }

 private:
  curl_slist* list_ = nullptr;
};

// What the callbacks learn while the transfer runs.
struct Transfer {
  std::size_t body_cap = 0;
  std::string body;
  long status = 0;
  bool head_done = false;      // the final head (not an interim 1xx) has arrived
  bool status_refused = false;  // that head had a status of 300 or above (redirects are not followed)
  bool too_large = false;
  std::optional<unsigned long long> content_length;
};

bool starts_with_ascii_icase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && ascii_iequals(text.substr(0, prefix.size()), prefix);
}

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // A new head starts (after an interim one); only the last one counts.
    const std::size_t space = line.find(' ');
    long status = 0;
    if (space != std::string_view::npos) {
      const std::string_view code = line.substr(space + 1, 3);
      std::from_chars(code.data(), code.data() + code.size(), status);
    }
    t.status = status;
    t.content_length.reset();
    return line.size();
  }
  if (starts_with_ascii_icase(line, "content-length:")) {
    const std::string_view value = trim_blanks(line.substr(15));
    unsigned long long length = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
    if (ec == std::errc() && end == value.data() + value.size()) t.content_length = length;
    return line.size();
  }
  if (trim_blanks(line).empty() && (t.status < 100 || t.status >= 200)) {
    t.head_done = true;
    // Aborting here keeps an error page, a redirect's stub or an oversized body from being read at all.
    if (t.status >= 300) {
      t.status_refused = true;
      return 0;
    }
    if (t.content_length && *t.content_length > t.body_cap) {
      t.too_large = true;
      return 0;
    }
  }
  return line.size();
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if (n > t.body_cap - t.body.size()) {
    t.too_large = true;
    return 0;
  }
  t.body.append(data, n);
  return n;
}

// The description as one line of valid UTF-8.
std::string one_line(std::string_view text) {
  std::string line = utf8_lossy(text);
  for (char& c : line) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  }
  return std::string(trim_unicode_space(line));
}

bool prepare(CURL* curl, const HttpGet& request, Transfer& transfer, const CurlHeaderList& headers, char* error) {
  bool ok = true;
  auto set = [&ok](CURLcode code) { ok = ok && code == CURLE_OK; };
  set(curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error));
  set(curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str()));
  set(curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L));
  // Only the web: no file://, no ftp, no other scheme a typed address could name.
#if LIBCURL_VERSION_NUM >= 0x075500
  set(curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https"));
  set(curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https"));
#else
  set(curl_easy_setopt(curl, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS)));
  set(curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS)));
#endif
  set(curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L));
  // Nothing of the operator's goes out: no cookie engine, no netrc, no user name in an address,
  // no proxy (a proxy from the environment would see LAN addresses and could carry credentials).
  set(curl_easy_setopt(curl, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED)));
  set(curl_easy_setopt(curl, CURLOPT_DISALLOW_USERNAME_IN_URL, 1L));
  if (!request.environment_proxy) set(curl_easy_setopt(curl, CURLOPT_PROXY, ""));
  else if (request.proxy) set(curl_easy_setopt(curl, CURLOPT_PROXY, request.proxy->c_str()));
  // Worker threads: time-outs must not use signals.
  set(curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L));
  set(curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count())));
  set(curl_easy_setopt(curl, CURLOPT_USERAGENT, "Corvane/" CORVANE_VERSION));
  set(curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get()));
  set(curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header));
  set(curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer));
  set(curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body));
  set(curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer));
  return ok;
}

HttpGetResult failed(HttpGetResult::Outcome outcome, std::string failure, long status = 0) {
  HttpGetResult r;
  r.outcome = outcome;
  r.status = status;
  r.failure = std::move(failure);
  return r;
}

}  // namespace

HttpGetResult http_get(const HttpGet& request) {
  using Outcome = HttpGetResult::Outcome;
  // Once per process, before the first handle; thread-safe through the static's initialisation.
  static const bool curl_ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  if (!curl_ready) return failed(Outcome::FetchFailed, "the HTTP client could not be started");

  CurlEasy curl;
  CurlHeaderList headers;
  Transfer transfer;
  transfer.body_cap = request.body_cap;
  char error[CURL_ERROR_SIZE] = {};
  bool headers_ok = curl.get() != nullptr;
  for (const auto& line : request.headers) headers_ok = headers_ok && headers.add(line);
  if (!headers_ok || !prepare(curl.get(), request, transfer, headers, error)) {
    return failed(Outcome::FetchFailed, "the HTTP client could not be set up");
  }

  const CURLcode code = curl_easy_perform(curl.get());
  if (transfer.status_refused) return failed(Outcome::FetchFailed, "HTTP " + std::to_string(transfer.status), transfer.status);
  if (transfer.too_large) {
    return failed(Outcome::ReadFailed, "the reply is larger than " + std::to_string(request.body_cap) + " bytes",
                  transfer.status);
  }
  if (code != CURLE_OK) {
    const std::string description = one_line(error[0] != '\0' ? std::string_view(error) : curl_easy_strerror(code));
    return failed(transfer.head_done ? Outcome::ReadFailed : Outcome::FetchFailed, description, transfer.status);
  }

  HttpGetResult r;
  r.outcome = Outcome::Fetched;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &r.status);
  const char* type = nullptr;
  if (curl_easy_getinfo(curl.get(), CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type != nullptr && *type != '\0') {
    r.content_type = type;
  }
  r.body = std::move(transfer.body);
  return r;
}

}  // namespace corvane
