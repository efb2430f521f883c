#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "storage/storage.hpp"

namespace corvane::service {

// The administrator's commands, run against the same storage as the service: registrations
// (list, approve, refuse, delete), saved nets (list, export), retention (purge, events
// --purge-before), event totals and backup; kUsage lists them with their options.
// Returns the process exit code: 0 done, 1 refused or failed, 2 bad usage.
int run_admin_command(const std::vector<std::string>& args, Storage& storage, std::ostream& out, std::ostream& err);

extern const char* const kUsage;

}  // namespace corvane::service
