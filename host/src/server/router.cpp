/*
 * Maps a method and raw target to a route by plain comparisons, method first, without reading the
 * query.
 */
#include "server/router.hpp"

namespace corvane {

Route route(std::string_view method, std::string_view target) {
  if (method == "OPTIONS") return Route::Preflight;
  if (method == "POST") {
    if (target == "/api/checkins") return Route::CheckinSave;
    if (target == "/api/local-file") return Route::LocalFile;
    return Route::MethodNotAllowed;
  }
  if (method == "GET") {
    // Without its `?`, as in `/mmdvm-proxy` alone, the target falls through to `StaticFile`.
    if (target.starts_with("/mmdvm-proxy?")) return Route::DevicePageProxy;
    if (target.starts_with("/api/brandmeister/device?")) return Route::BrandmeisterDevice;
    if (target.starts_with("/api/ysf/last-heard?") || target.starts_with("/api/dstar/last-heard?")) {
      return Route::LastHeard;
    }
    if (target == "/api/installation" || target.starts_with("/api/installation?")) return Route::Installation;
    return Route::StaticFile;
  }
  // `HEAD` skips the API tests, so even `/api/installation` is a static file here.
  if (method == "HEAD") return Route::StaticFile;
  return Route::MethodNotAllowed;
}

}  // namespace corvane
