#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "server/reply.hpp"

namespace corvane {

// Overall time-outs of the outgoing fetch: short for devices on the local network, longer for
// internet services, longest for the remote service, which itself reads a dashboard.
inline constexpr std::chrono::milliseconds kDevicePageTimeout{4000};
inline constexpr std::chrono::milliseconds kBrandmeisterTimeout{8000};
inline constexpr std::chrono::milliseconds kLastHeardTimeout{15000};

// GET /mmdvm-proxy?url=…: the page of a device on the local network, passed on unchanged.
Reply handle_device_page_proxy(std::string_view target, std::chrono::milliseconds timeout = kDevicePageTimeout);

// GET /api/brandmeister/device?id=…: the API's record of a DMR device, or null (the API said 404
// or gave no object). An empty base (not configured) gives null at once. A time-out, a refused
// connection or another failing status is a 502 with {"ok":false,"error":…}.
Reply handle_brandmeister_device(std::string_view target, std::string_view api_base,
                                 std::chrono::milliseconds timeout = kBrandmeisterTimeout);

// GET /api/ysf/last-heard?… and /api/dstar/last-heard?…: forwarded unchanged to the remote
// service. An empty base (not configured) fails at once.
Reply handle_last_heard(std::string_view target, std::string_view remote_base,
                        std::chrono::milliseconds timeout = kLastHeardTimeout);

// The last-heard failure reply's body: the description after the fixed Chinese text, as a JSON
// string whatever characters it holds.
std::string dashboard_fetch_failure_json(std::string_view description);

}  // namespace corvane
