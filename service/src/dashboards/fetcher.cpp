/*
 * Reads a dashboard page over HTTP while making sure the connection goes only where the address
 * policy permits. dashboard_address checks and normalises a URL; fetch then resolves the host,
 * tests its addresses, pins curl to one of them and performs the request. Redirects are not left
 * to curl but run through the same loop, so each target passes the same checks. One deadline
 * covers all hops, and failures come back as a status with a text rather than as exceptions of its
 * own.
 */
#include "dashboards/fetcher.hpp"

#include <curl/curl.h>
#include <netdb.h>
#include <sys/socket.h>

#include <chrono>
#include <memory>

#include "http/envelope.hpp"
#include "util.hpp"

namespace corvane::service {
namespace {

constexpr std::size_t kMaxAddressLength = 2048;

// Owns the curl URL handle. Copying is disabled because two owners would free it twice.
struct UrlHandle {
  CURLU* h = curl_url();
  ~UrlHandle() { curl_url_cleanup(h); }
  UrlHandle() = default;
  UrlHandle(const UrlHandle&) = delete;
  UrlHandle& operator=(const UrlHandle&) = delete;

  // A part that is absent and a failed read both give empty text. curl allocates the value, so it
  // is copied and then freed with curl_free.
  std::string part(CURLUPart which) const {
    char* value = nullptr;
    if (curl_url_get(h, which, &value, 0) != CURLUE_OK || value == nullptr) return {};
    std::string out(value);
    curl_free(value);
    return out;
  }
};

FetchResult failed(int status, const std::string& zh, const std::string& en) {
  return {{}, FetchFailure{status, both(zh, en)}};
}

FetchResult network_failure(const std::string& detail) {
  return {{}, FetchFailure{502, "Dashboard 网络请求失败：" + detail}};
}

struct Body {
  std::string data;
  bool too_large = false;
};

// Returning fewer bytes than were offered makes curl abort the transfer. The flag is needed
// because curl reports that abort only as a general write error.
size_t write_body(char* data, size_t size, size_t count, void* user) {
  auto* body = static_cast<Body*>(user);
  const size_t n = size * count;
  if (body->data.size() + n > kMaxDashboardBytes) {
    body->too_large = true;
    return 0;
  }
  body->data.append(data, n);
  return n;
}

}  // namespace

// Gives back the URL as curl rebuilds it from its parts, not the sender's own spelling.
Parsed<std::string> dashboard_address(const std::string& text) {
  const std::string url = trim(text);
  auto bad = [] {
    return Parsed<std::string>::fail(both("Dashboard 地址无效", "The dashboard address is not valid."));
  };
  if (url.empty() || url.size() > kMaxAddressLength || has_control_characters(url)) return bad();
  UrlHandle u;
  // No default scheme is asked for, so text without one, such as "example.org/page", fails here.
  if (!u.h || curl_url_set(u.h, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return bad();
  const std::string scheme = u.part(CURLUPART_SCHEME);
  if (scheme != "http" && scheme != "https") {
    return Parsed<std::string>::fail(
        both("Dashboard 地址必须以 http:// 或 https:// 开头", "The dashboard address must start with http:// or https://."));
  }
  // Addresses that carry a user name or password are refused rather than stripped.
  if (!u.part(CURLUPART_USER).empty() || !u.part(CURLUPART_PASSWORD).empty()) return bad();
  if (u.part(CURLUPART_HOST).empty()) return bad();
  // Fragments never reach the server; dropping them lets one cache entry serve both spellings.
  curl_url_set(u.h, CURLUPART_FRAGMENT, nullptr, 0);
  return {u.part(CURLUPART_URL), {}};
}

DashboardFetcher::DashboardFetcher(AddressPolicy policy, double timeout_seconds)
    : policy_(std::move(policy)), timeout_ms_(static_cast<long>(timeout_seconds * 1000)) {}

FetchResult DashboardFetcher::fetch(const std::string& first_url) const {
  // Set once for the whole call, so redirects share the time and do not each get a new allowance.
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms_);
  std::string url = first_url;
  // Hop 0 is the first request, so up to kMaxDashboardRedirects redirects are followed after it;
  // one more ends in the failure below the loop.
  for (int hop = 0; hop <= kMaxDashboardRedirects; ++hop) {
    // Redirect targets come through here too, so one that leads to another scheme or carries
    // credentials ends with 400.
    const auto checked = dashboard_address(url);
    if (!checked) return {{}, FetchFailure{400, checked.error}};
    UrlHandle u;
    curl_url_set(u.h, CURLUPART_URL, checked.value->c_str(), 0);
    std::string host = u.part(CURLUPART_HOST);
    const std::string scheme = u.part(CURLUPART_SCHEME);
    std::string port = u.part(CURLUPART_PORT);
    // The port must be explicit because the pinning entry below is matched by host and port.
    if (port.empty()) port = scheme == "https" ? "443" : "80";
    // getaddrinfo wants an IPv6 literal without its brackets.
    const std::string bare_host =
        host.size() > 2 && host.front() == '[' ? host.substr(1, host.size() - 2) : host;

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (const int rc = getaddrinfo(bare_host.c_str(), port.c_str(), &hints, &found); rc != 0) {
      return network_failure("cannot resolve " + bare_host + " (" + gai_strerror(rc) + ")");
    }
    std::unique_ptr<addrinfo, void (*)(addrinfo*)> owner(found, freeaddrinfo);
    std::string pinned;
    // One address that is not permitted refuses the host, even when others are public. The first
    // one that can be written as a number is kept for the connection.
    for (addrinfo* a = found; a; a = a->ai_next) {
      char text[NI_MAXHOST];
      if (getnameinfo(a->ai_addr, a->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) != 0) continue;
      if (!policy_.permits(text)) {
        return failed(400, "Dashboard 地址指向本机或内部网络，服务不读取", 
                      "The dashboard address points at this machine or a private network; the service does not read it.");
      }
      if (pinned.empty()) pinned = text;
    }
    if (pinned.empty()) return network_failure("cannot resolve " + bare_host);
    if (const auto zone = pinned.find('%'); zone != std::string::npos) pinned.resize(zone);

    // The lookup and earlier hops have already used part of the time. The test for zero matters,
    // since curl takes a timeout of 0 as no limit.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return network_failure("timed out");

    std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return network_failure("no HTTP client");
    // The form is host:port:address, with IPv6 in brackets. It makes curl connect to the address
    // just checked instead of looking the name up again, when the answer could differ.
    const std::string resolve_entry =
        bare_host + ":" + port + ":" + (pinned.find(':') != std::string::npos ? "[" + pinned + "]" : pinned);
    std::unique_ptr<curl_slist, void (*)(curl_slist*)> resolve(curl_slist_append(nullptr, resolve_entry.c_str()),
                                                              curl_slist_free_all);
    std::unique_ptr<curl_slist, void (*)(curl_slist*)> headers(
        curl_slist_append(nullptr, "Accept: text/html,application/xhtml+xml,*/*;q=0.8"), curl_slist_free_all);
    Body body;
    char error[CURL_ERROR_SIZE] = {0};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, checked.value->c_str());
    curl_easy_setopt(c, CURLOPT_RESOLVE, resolve.get());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // If curl followed redirects itself, the new host would skip the policy check and the pinning
    // above.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps curl from using signals for timeouts, which do not mix with threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // Turns off proxies, including those set in the environment. A proxy would make the connection
    // itself, and the pinned address would not apply.
    curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(left));
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(left));
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
    // Refuses early when the server announces too large a size; write_body enforces the limit on
    // what actually arrives.
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxDashboardBytes));
    curl_easy_setopt(c, CURLOPT_USERAGENT, "corvane-service/" CORVANE_SERVICE_VERSION);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, write_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    const CURLcode rc = curl_easy_perform(c);
    // Tested before the general error, so that an abort by write_body is reported as a page that
    // is too large.
    if (body.too_large || rc == CURLE_FILESIZE_EXCEEDED) {
      return failed(502, "Dashboard 页面过大", "The dashboard page is too large.");
    }
    // curl may leave the buffer empty, so its generic text for the code stands in.
    if (rc != CURLE_OK) return network_failure(error[0] ? error : curl_easy_strerror(rc));
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 300 && status < 400) {
      char* next = nullptr;
      // curl gives the target as an absolute URL and keeps ownership of the string. It must be
      // copied into url before the handle is freed at the end of this pass.
      curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &next);
      if (!next) return network_failure("HTTP " + std::to_string(status) + " without a location");
      url = next;
      continue;
    }
    // Only a 2xx answer counts as a page; the bodies of other answers are dropped.
    if (status >= 400 || status < 200) return network_failure("HTTP " + std::to_string(status));
    return {std::move(body.data), std::nullopt};
  }
  return network_failure("too many redirects");
}

}  // namespace corvane::service
