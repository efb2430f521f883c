/*
 * Answers a check-in save with a fixed success body that reports zero records.
 */
#include "endpoints/checkin_save.hpp"

namespace corvane {

Reply handle_checkin_save() { return json_reply(200, R"({"ok":true,"recordCount":0,"local":true})"); }

}  // namespace corvane
