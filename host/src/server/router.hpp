#pragma once

#include <string_view>

namespace corvane {

enum class Route {
  Preflight,
  CheckinSave,
  LocalFile,
  DevicePageProxy,
  BrandmeisterDevice,
  LastHeard,
  Installation,
  StaticFile,
  MethodNotAllowed,
};

// Exact, case-sensitive on the method and the raw target; API prefixes include their "?".
Route route(std::string_view method, std::string_view target);

}  // namespace corvane
