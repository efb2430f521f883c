/*
 * Feeds raw request heads to two header checks and compares each verdict with the one in a table.
 * RequestGuardTest covers request_allowed, which looks at Origin and Host; FetchMetadataTest
 * covers fetch_metadata_allows_api, which looks at Sec-Fetch-Site and Sec-Fetch-Mode. Both take
 * their rows as GuardCase, and no server or socket is involved. In both tables an absent header
 * raises no objection, while one bad value is enough for a refusal.
 */
#include "server/request_guard.hpp"

#include <gtest/gtest.h>

#include <string>

namespace corvane {
namespace {

// The head is a request line and its headers joined by CRLF, with none at the end, so the last
// header has to be read up to the end of the string.
struct GuardCase {
  std::string head;
  bool allowed;
};

class RequestGuardTest : public testing::TestWithParam<GuardCase> {};

TEST_P(RequestGuardTest, OnlyTheConsoleOriginAndHostPass) {
  EXPECT_EQ(request_allowed(GetParam().head), GetParam().allowed) << GetParam().head;
}

INSTANTIATE_TEST_SUITE_P(
    Table, RequestGuardTest,
    testing::Values(
        GuardCase{"POST /api/local-file HTTP/1.1", true},
        GuardCase{"GET / HTTP/1.1\r\nOrigin: http://127.0.0.1:37175", true},
        GuardCase{"GET / HTTP/1.1\r\norigin:http://localhost:37175", true},
        GuardCase{"GET / HTTP/1.1\r\nORIGIN:   http://127.0.0.1:37175   ", true},
        GuardCase{"GET / HTTP/1.1\r\nOrigin: http://evil.example", false},
        GuardCase{"GET / HTTP/1.1\r\nOrigin: http://127.0.0.1:37176", false},
        GuardCase{"GET / HTTP/1.1\r\nOrigin: https://127.0.0.1:37175", false},
        GuardCase{"GET / HTTP/1.1\r\nOrigin: http://127.0.0.1:37175/", false},
        GuardCase{"GET / HTTP/1.1\r\nOrigin: null", false},
        GuardCase{"GET / HTTP/1.1\r\nOrigin:", false},
        GuardCase{"GET / HTTP/1.1\r\nOrigin: http://127.0.0.1:37175\r\nOrigin: http://evil.example", false},
        GuardCase{"GET / HTTP/1.1\r\nHost: 127.0.0.1:37175", true},
        GuardCase{"GET / HTTP/1.1\r\nhost: localhost:37175", true},
        GuardCase{"GET / HTTP/1.1\r\nHOST: LOCALHOST:37175", true},
        GuardCase{"GET / HTTP/1.1\r\nHost: rebind.example:37175", false},
        GuardCase{"GET / HTTP/1.1\r\nHost: 127.0.0.1", false},
        GuardCase{"GET / HTTP/1.1\r\nHost: 127.0.0.1:80", false},
        GuardCase{"GET / HTTP/1.1\r\nHost:", false},
        GuardCase{"GET / HTTP/1.1\r\nHost: 127.0.0.1:37175\r\nOrigin: http://evil.example", false},
        GuardCase{"GET / HTTP/1.1\r\nX-Forwarded-Host: evil.example\r\nReferer: http://evil.example/", true},
        // The request line is not a header, whatever it holds.
        GuardCase{"Origin: http://evil.example", true}));

class FetchMetadataTest : public testing::TestWithParam<GuardCase> {};

TEST_P(FetchMetadataTest, OnlySameOriginScriptsAndToolsReachTheApi) {
  EXPECT_EQ(fetch_metadata_allows_api(GetParam().head), GetParam().allowed) << GetParam().head;
}

// Site and mode are judged separately: navigate is refused even with same-origin, with none or
// with no site at all, so none passes with no-cors and fails with navigate.
INSTANTIATE_TEST_SUITE_P(
    Table, FetchMetadataTest,
    testing::Values(
        // Tools and tests send no fetch metadata.
        GuardCase{"GET /mmdvm-proxy?url=x HTTP/1.1", true},
        GuardCase{"GET /mmdvm-proxy?url=x HTTP/1.1\r\nSec-Fetch-Site: same-origin\r\nSec-Fetch-Mode: cors", true},
        GuardCase{"POST /api/local-file HTTP/1.1\r\nSec-Fetch-Site: same-origin\r\nSec-Fetch-Mode: same-origin", true},
        GuardCase{"GET /mmdvm-proxy?url=x HTTP/1.1\r\nSec-Fetch-Site: none\r\nSec-Fetch-Mode: no-cors", true},
        GuardCase{"POST /api/local-file HTTP/1.1\r\nSec-Fetch-Site: cross-site\r\nSec-Fetch-Mode: no-cors", false},
        GuardCase{"POST /api/local-file HTTP/1.1\r\nsec-fetch-site:SAME-SITE", false},
        GuardCase{"GET /mmdvm-proxy?url=x HTTP/1.1\r\nSec-Fetch-Site: same-origin\r\nSec-Fetch-Mode: navigate", false},
        GuardCase{"GET /mmdvm-proxy?url=x HTTP/1.1\r\nSec-Fetch-Site: none\r\nSec-Fetch-Mode: navigate", false},
        GuardCase{"GET /mmdvm-proxy?url=x HTTP/1.1\r\nSEC-FETCH-MODE:  Navigate  ", false},
        // A second line cannot take back what the first said.
        GuardCase{"GET /api/installation HTTP/1.1\r\nSec-Fetch-Site: cross-site\r\nSec-Fetch-Site: same-origin", false},
        // The request line is not a header.
        GuardCase{"Sec-Fetch-Site: cross-site /x HTTP/1.1", true}));

}  // namespace
}  // namespace corvane
