#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "api/payloads.hpp"

namespace corvane::service {

// One station of a YSF reflector's last-heard list, in the fields the console reads.
struct YsfRow {
  std::string callsign;
  std::string time_text;
  std::string status;
  std::string radio;
  std::string gateway;
  std::string target;
  std::string stream;
};

// One station of an XLX (D-Star) reflector's last-heard list.
struct DstarRow {
  std::string callsign;
  std::string time_text;
  std::string module;
  bool is_speaking = false;
  std::string suffix;
  std::string via;
};

constexpr std::size_t kMaxDashboardRows = 50;

// YSFReflector and pYSF-style pages: the tables headed by a callsign and a time column; a table
// introduced as the stations now transmitting gives rows with status "TX".
Parsed<std::vector<YsfRow>> parse_ysf_dashboard(std::string_view html);

// XLX-style pages: the table with callsign and module columns; every module's rows, in page order.
Parsed<std::vector<DstarRow>> parse_dstar_dashboard(std::string_view html);

// The rows of one module (a letter, compared without case).
std::vector<DstarRow> rows_of_module(const std::vector<DstarRow>& rows, char module);

// "24.03.2024 13:37" becomes "2024-03-24 13:37"; other texts are kept as they are.
std::string normalised_time_text(const std::string& text);

}  // namespace corvane::service
