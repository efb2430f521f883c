/*
 * Calls route() directly with a method and target from a table and compares the Route it returns.
 * googletest runs the single test body once for each row, so a failing row does not stop the
 * others. Many rows have a near twin that differs by a query, a slash or letter case, and together
 * they pin where one route ends and the next begins.
 */
#include "server/router.hpp"

#include <gtest/gtest.h>

#include <string>

namespace corvane {
namespace {

struct RouteCase {
  std::string method;
  // Path and query in one string, still percent-encoded.
  std::string target;
  Route expected;
};

class RouterTest : public testing::TestWithParam<RouteCase> {};

TEST_P(RouterTest, RoutesOnTheExactMethodAndRawTarget) {
  // The method and target are printed because googletest has no printer for RouteCase and would
  // show its raw bytes.
  EXPECT_EQ(route(GetParam().method, GetParam().target), GetParam().expected)
      << GetParam().method << " " << GetParam().target;
}

// The query mark decides some routes: GET /mmdvm-proxy is a static file, while /mmdvm-proxy? with
// nothing after the mark is the proxy. A GET that matches no API route falls to StaticFile, but
// such a POST gives MethodNotAllowed. Test names number the rows by position, so a row inserted
// midway renumbers those after it.
INSTANTIATE_TEST_SUITE_P(
    Table, RouterTest,
    testing::Values(
        RouteCase{"OPTIONS", "/api/local-file", Route::Preflight},
        RouteCase{"OPTIONS", "*", Route::Preflight},
        RouteCase{"POST", "/api/checkins", Route::CheckinSave},
        RouteCase{"POST", "/api/checkins?x=1", Route::MethodNotAllowed},
        RouteCase{"POST", "/api/local-file", Route::LocalFile},
        RouteCase{"POST", "/api/local-file/", Route::MethodNotAllowed},
        RouteCase{"POST", "/API/local-file", Route::MethodNotAllowed},
        RouteCase{"POST", "/other", Route::MethodNotAllowed},
        RouteCase{"POST", "/", Route::MethodNotAllowed},
        RouteCase{"GET", "/mmdvm-proxy?url=http%3A%2F%2Fx", Route::DevicePageProxy},
        RouteCase{"GET", "/mmdvm-proxy?", Route::DevicePageProxy},
        RouteCase{"GET", "/mmdvm-proxy", Route::StaticFile},
        RouteCase{"GET", "/api/brandmeister/device?id=1", Route::BrandmeisterDevice},
        RouteCase{"GET", "/api/brandmeister/device", Route::StaticFile},
        RouteCase{"GET", "/api/ysf/last-heard?url=x", Route::LastHeard},
        RouteCase{"GET", "/api/dstar/last-heard?url=x&module=B", Route::LastHeard},
        RouteCase{"GET", "/api/ysf/last-heard", Route::StaticFile},
        RouteCase{"GET", "/api/dstar/last-heard", Route::StaticFile},
        RouteCase{"GET", "/api/checkins", Route::StaticFile},
        RouteCase{"GET", "/api/installation", Route::Installation},
        RouteCase{"GET", "/api/installation?t=1", Route::Installation},
        RouteCase{"GET", "/api/installation/", Route::StaticFile},
        RouteCase{"GET", "/api/installationx", Route::StaticFile},
        RouteCase{"HEAD", "/api/installation", Route::StaticFile},
        RouteCase{"POST", "/api/installation", Route::MethodNotAllowed},
        RouteCase{"GET", "/", Route::StaticFile},
        RouteCase{"GET", "/assets/index-abc.js", Route::StaticFile},
        RouteCase{"HEAD", "/", Route::StaticFile},
        RouteCase{"HEAD", "/mmdvm-proxy?url=x", Route::StaticFile},
        RouteCase{"get", "/", Route::MethodNotAllowed},
        RouteCase{"Get", "/", Route::MethodNotAllowed},
        RouteCase{"post", "/api/local-file", Route::MethodNotAllowed},
        RouteCase{"options", "/", Route::MethodNotAllowed},
        RouteCase{"PUT", "/", Route::MethodNotAllowed},
        RouteCase{"DELETE", "/api/local-file", Route::MethodNotAllowed},
        RouteCase{"", "/", Route::MethodNotAllowed}));

}  // namespace
}  // namespace corvane
