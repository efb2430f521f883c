#pragma once

#include "server/reply.hpp"
#include "settings.hpp"

namespace corvane {

// GET /api/installation: the installation's values that the console reads once at start.
Reply handle_installation(const Installation& installation);

}  // namespace corvane
