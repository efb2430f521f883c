#pragma once

#include "server/reply.hpp"

namespace corvane {

// POST /api/checkins on the local server: the console saves to the remote service itself, so a
// caller that reaches this endpoint is answered without anything being stored.
Reply handle_checkin_save();

}  // namespace corvane
