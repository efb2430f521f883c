#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

namespace corvane::service {

// A saved net as an ADIF 3.1.6 (ADI) file, field for field as the console writes its own ADIF
// export: one QSO per check-in in log order. Record times are local wall-clock texts, read in
// the time zone of the process (TZ), as the console reads them in the operator's.
std::string adif_of_save(const nlohmann::ordered_json& save, std::chrono::system_clock::time_point now);

// The program version as the console shows it: 1.4.3 -> V1.04.03.
std::string display_version(const std::string& version);

}  // namespace corvane::service
