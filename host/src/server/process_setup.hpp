#pragma once

#include <string>

#include "server/static_files.hpp"

namespace corvane {

// Once at start, before the server's threads: a client gone mid-reply must not end the program
// (SIGPIPE ignored), and the descriptor limit is raised to what the system allows.
void prepare_process();

// The start line that names the web root chosen for this run (or says there is none).
std::string web_root_line(const StaticFiles& files);

}  // namespace corvane
