/*
 * Turns request bodies and headers into replies: the payload parsers read the text, storage acts
 * on the result, and the outcome becomes an ok or error reply. Saving check-ins first passes
 * through identify, while registering and counting events need no key. Each of the three public
 * calls catches StorageError itself and answers 503 through one helper; other exceptions go on to
 * the caller.
 */
#include "api/api.hpp"

#include <chrono>
#include <iostream>

#include "api/payloads.hpp"
#include "util.hpp"

namespace corvane::service {
namespace {

// The detail goes to stderr alone; the sender gets a fixed text.
Reply storage_failure(const std::exception& e) {
  std::cerr << "corvane-service: storage: " << e.what() << std::endl;
  return error_reply(503, both("服务存储暂时不可用，请稍后重试", "The service's storage is unavailable. Try again later."));
}

}  // namespace

// Callers must test registration: when it is set, status stays 0 and error stays empty. A key,
// once sent, decides alone, so a wrong one gives 401 even beside a registered callsign.
Api::Identity Api::identify(const HeaderLookup& headers) {
  Identity id;
  const std::string key = trim(headers("x-ham-profile-key").value_or(""));
  if (!key.empty()) {
    id.registration = storage_.registration_by_key_hash(sha256_hex(key));
    if (!id.registration) {
      id.status = 401;
      id.error = both("验证密钥无效或已停用", "The verification key is unknown or no longer valid.");
    }
    return id;
  }
  const std::string callsign = registration_callsign(headers("x-ham-callsign").value_or(""));
  if (callsign.empty()) {
    id.status = 401;
    id.error = both("缺少验证密钥，请先注册并导入验证密钥", "No verification key. Register and import your key first.");
    return id;
  }
  // Without a key only the state of the callsign's registration is told.
  bool approved = false;
  bool pending = false;
  // Approved outranks pending: a callsign with one of each gets 401 with the hint to import the
  // key, not 403.
  for (const auto& r : storage_.registrations_by_callsign(callsign)) {
    approved |= r.status == "approved";
    pending |= r.status == "pending";
  }
  if (approved) {
    id.status = 401;
    id.error = both("注册已通过，请导入验证密钥后再保存", "Registration approved. Import the verification key, then save.");
  } else if (pending) {
    id.status = 403;
    id.error = both("注册尚在审核中", "Your registration is still under review.");
  } else {
    id.status = 401;
    id.error = both("该呼号尚未注册，请先提交注册", "This callsign is not registered. Submit a registration first.");
  }
  return id;
}

Reply Api::save_checkins(const std::string& body, const HeaderLookup& headers) {
  try {
    // Comes before parsing, so a body sent without a valid key is never read as JSON.
    const Identity who = identify(headers);
    if (!who.registration) return error_reply(who.status, who.error);
    const auto save = parse_checkins(body);
    if (!save) return error_reply(400, save.error);
    // One instant serves both the stored save and the savedAt in the reply.
    const std::string now = utc_now_iso();
    const auto count = storage_.save_activity(who.registration->id, *save.value, now);
    Json members = Json::object();
    members["recordCount"] = count;
    members["activityId"] = save.value->activity_id;
    members["savedAt"] = now;
    return ok_reply(std::move(members));
  } catch (const StorageError& e) {
    return storage_failure(e);
  }
}

Reply Api::register_profile(const std::string& body) {
  try {
    const auto request = parse_registration(body);
    if (!request) return error_reply(400, request.error);
    // Tested after parsing, so a malformed form gets 400 even when the queue is full; a valid one
    // is turned away once 5000 are pending.
    if (storage_.pending_count() >= kMaxPendingRegistrations) {
      return error_reply(503, both("审核队列已满，请稍后再试", "The review queue is full. Try again later."));
    }
    const auto outcome = storage_.submit_registration(*request.value, utc_now_iso());
    Json members = Json::object();
    members["status"] = outcome.status;
    members["registrationId"] = outcome.id;
    return ok_reply(std::move(members));
  } catch (const StorageError& e) {
    return storage_failure(e);
  }
}

Reply Api::client_event(const std::string& body) {
  try {
    // The day comes from the service's clock, not from the body.
    const auto key = parse_client_event(body, utc_day(std::chrono::system_clock::now()));
    if (!key) return error_reply(400, key.error);
    storage_.count_event(*key.value);
    return ok_reply();
  } catch (const StorageError& e) {
    return storage_failure(e);
  }
}

}  // namespace corvane::service
