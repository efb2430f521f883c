/*
 * Answers the service's calls by checking who asks, parsing the request, calling Storage and
 * wrapping the result in a reply. Calls on saved nets and shares start with identify and stop
 * there unless it yields a registration; registering, client events and public lists need no key.
 * Public lists are served through a short-lived cache guarded by live_mutex_. Saves and stopped
 * shares raise live_generation_ after storage has changed, which makes older cache entries
 * unusable. Keys that identified a request are remembered by hash for known_key, under a mutex of
 * their own.
 */
#include "api/api.hpp"

#include <chrono>
#include <iostream>

#include "api/live.hpp"
#include "api/payloads.hpp"
#include "util.hpp"

namespace corvane::service {
namespace {

// The cause goes to the service's error stream; the client gets a general 503 in both languages,
// without storage details.
Reply storage_failure(const std::exception& e) {
  std::cerr << "corvane-service: storage: " << e.what() << std::endl;
  return error_reply(503, both("服务存储暂时不可用，请稍后重试", "The service's storage is unavailable. Try again later."));
}

}  // namespace

// On success registration is set; otherwise status and error hold the refusal that callers pass
// straight into error_reply. A callsign without a key never identifies anyone, it just selects a
// more helpful refusal.
Api::Identity Api::identify(const HeaderLookup& headers) {
  Identity id;
  // A missing header and one holding only blanks are treated alike, as no key.
  const std::string key = trim(headers("x-ham-profile-key").value_or(""));
  if (!key.empty()) {
    const std::string hash = sha256_hex(key);
    id.registration = storage_.registration_by_key_hash(hash);
    // Remembered after storage has confirmed the hash, so invented keys cannot enter the set.
    if (id.registration) remember_key(hash);
    if (!id.registration) {
      id.status = 401;
      id.error = both("验证密钥无效或已停用", "The verification key is unknown or no longer valid.");
    }
    // A wrong key ends here, without falling back to the callsign header.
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
  // A callsign can have several registrations. Approved outweighs pending: with one of each, the
  // answer is to import the key, not to wait for review.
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

// The caller is identified before the body is parsed, so a request without a valid key costs no
// parsing.
Reply Api::save_checkins(const std::string& body, const HeaderLookup& headers) {
  try {
    const Identity who = identify(headers);
    if (!who.registration) return error_reply(who.status, who.error);
    const auto save = parse_checkins(body);
    if (!save) return error_reply(400, save.error);
    const std::string now = utc_now_iso();
    // Replaces the public list too when this net is shared; nothing happens when it is not.
    const LiveSnapshot live = live_snapshot_of(*save.value, now);
    const auto outcome = storage_.save_activity(who.registration->id, *save.value, now, max_nets_per_key_, &live);
    // Raised after the save is stored, so a reader that sees the new number also reads the new
    // data. An older save that was not kept changes nothing, and cached lists stay valid.
    if (outcome.result == SaveResult::saved) live_generation_.fetch_add(1);
    if (outcome.result == SaveResult::too_many) {
      return error_reply(409, both("已保存的活动数量已达上限（" + std::to_string(max_nets_per_key_) + "），请联系管理员清理",
                                   "This key holds the most saved nets allowed (" + std::to_string(max_nets_per_key_) +
                                       "). Ask the administrator to clear old ones."));
    }
    Json members = Json::object();
    members["recordCount"] = outcome.record_count;
    // The id as the client sent it, while "id" below is the form used in storage.
    members["activityId"] = save.value->activity_id;
    members["savedAt"] = outcome.saved_at;
    members["id"] = stored_activity_id(*save.value);
    // A save that arrives after a newer one of the same net (a retry that was still in flight)
    // changes nothing; the newer save stays.
    members["olderThanStored"] = outcome.result == SaveResult::older_kept;
    return ok_reply(std::move(members));
  } catch (const StorageError& e) {
    return storage_failure(e);
  }
}

// Takes the lock because requests may add keys at the same time.
bool Api::known_key(const std::string& key_hash) const {
  std::lock_guard lock(keys_mutex_);
  return known_keys_.count(key_hash) > 0;
}

void Api::remember_key(const std::string& key_hash) {
  std::lock_guard lock(keys_mutex_);
  // Bounded: forgetting only moves a key's requests back to its address's count.
  if (known_keys_.size() >= 100000) known_keys_.clear();
  known_keys_.insert(key_hash);
}

namespace {

// "id" is the stored id; "activityId" is what the client sent, falling back to the stored id when
// no separate one was kept.
Json summary_json(const ActivitySummary& a) {
  Json n = Json::object();
  n["id"] = a.activity_id;
  n["activityId"] = a.sent_id.empty() ? a.activity_id : a.sent_id;
  n["name"] = a.activity_name;
  n["controlCallsign"] = a.control_callsign;
  n["recordCount"] = a.record_count;
  n["firstSavedAt"] = a.first_saved_at;
  n["lastSavedAt"] = a.saved_at;
  return n;
}

// Empty text gives the fallback; anything malformed or above max gives nullopt instead of being
// cut down, so a limit of 201 is refused and not treated as 200. At most nine digits are read,
// which fits even a 32-bit unsigned long.
std::optional<std::size_t> whole_param(const std::string& text, std::size_t fallback, std::size_t max) {
  if (text.empty()) return fallback;
  if (text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  const auto n = static_cast<std::size_t>(std::stoul(text));
  return n > max ? std::nullopt : std::optional(n);
}

// Stored text that does not parse is returned as a JSON string, so one damaged part does not cost
// the client the rest.
Json parsed_or_text(const std::string& text) {
  Json j = Json::parse(text, nullptr, false);
  return j.is_discarded() ? Json(text) : j;
}

}  // namespace

Reply Api::list_checkins(const HeaderLookup& headers, const std::string& limit_text, const std::string& offset_text) {
  try {
    const Identity who = identify(headers);
    if (!who.registration) return error_reply(who.status, who.error);
    const auto limit = whole_param(limit_text, 50, kMaxListed);
    const auto offset = whole_param(offset_text, 0, 100000000);
    // whole_param lets 0 through, which is fine for an offset but would make an empty page as a
    // limit.
    if (!limit || *limit == 0 || !offset) {
      return error_reply(400, both("limit 或 offset 无效", "limit or offset is not valid (limit 1 to " +
                                                               std::to_string(kMaxListed) + ")."));
    }
    Json nets = Json::array();
    for (const auto& a : storage_.activities(who.registration->id, *limit, *offset)) nets.push_back(summary_json(a));
    Json members = Json::object();
    members["nets"] = std::move(nets);
    // Counts the key's nets, not those on this page, so a client can tell when to stop: with 120
    // nets and a limit of 50, the offsets are 0, 50 and 100.
    members["total"] = storage_.activity_count(who.registration->id);
    members["offset"] = *offset;
    members["limit"] = *limit;
    return ok_reply(std::move(members));
  } catch (const StorageError& e) {
    return storage_failure(e);
  }
}

Reply Api::get_checkins(const HeaderLookup& headers, const std::string& id) {
  try {
    const Identity who = identify(headers);
    if (!who.registration) return error_reply(who.status, who.error);
    // The look-up is tied to the caller's registration, so the id of a net saved under another one
    // gives the same 404 as an unknown id.
    const auto stored = storage_.activity(who.registration->id, id);
    if (!stored) return error_reply(404, both("没有这个已保存的活动", "No saved net with this id."));
    Json records = Json::array();
    for (const auto& r : stored->records) records.push_back(parsed_or_text(r.body));
    Json save = Json::object();
    save["activityId"] = stored->sent_id.empty() ? stored->activity_id : stored->sent_id;
    save["activityConfig"] = parsed_or_text(stored->activity_config);
    save["records"] = std::move(records);
    save["profileStats"] = parsed_or_text(stored->profile_stats);
    save["client"] = parsed_or_text(stored->client);
    Json members = Json::object();
    members["id"] = stored->activity_id;
    members["firstSavedAt"] = stored->first_saved_at;
    members["lastSavedAt"] = stored->saved_at;
    members["save"] = std::move(save);
    return ok_reply(std::move(members));
  } catch (const StorageError& e) {
    return storage_failure(e);
  }
}

Reply Api::share_live(const std::string& body, const HeaderLookup& headers) {
  try {
    const Identity who = identify(headers);
    if (!who.registration) return error_reply(who.status, who.error);
    const auto request = parse_live_share(body);
    if (!request) return error_reply(400, request.error);
    // The public list is built from the stored net, not from the request, which is why the net
    // must be saved first.
    const auto stored = storage_.activity(who.registration->id, request.value->activity_id);
    if (!stored) {
      return error_reply(404, both("这个活动还没有保存到服务器，请先保存", "This net is not saved on the server yet. Save it first."));
    }
    const auto outcome = storage_.share_live(who.registration->id, request.value->activity_id, random_key(),
                                             live_snapshot_of(*stored), utc_now_iso(), kMaxLiveSharesPerKey);
    // The net was found a moment ago, but may have been deleted between the two storage calls.
    if (outcome.result == ShareResult::no_net) {
      return error_reply(404, both("这个活动还没有保存到服务器，请先保存", "This net is not saved on the server yet. Save it first."));
    }
    if (outcome.result == ShareResult::too_many) {
      const std::string n = std::to_string(kMaxLiveSharesPerKey);
      return error_reply(409, both("同时分享的名单最多 " + n + " 个，请先停止其他分享",
                                   "At most " + n + " lists can be shared at once. Stop another share first."));
    }
    Json members = Json::object();
    // The token comes from the outcome, not from the random one offered to storage.
    members["token"] = outcome.token;
    members["path"] = "/live/" + outcome.token;
    return ok_reply(std::move(members));
  } catch (const StorageError& e) {
    return storage_failure(e);
  }
}

Reply Api::stop_live(const std::string& body, const HeaderLookup& headers) {
  try {
    const Identity who = identify(headers);
    if (!who.registration) return error_reply(who.status, who.error);
    const auto token = parse_live_stop(body);
    if (!token) return error_reply(400, token.error);
    // Storage comes first: if the cache were cleared earlier, a reader could fill it again from
    // the share still stored. The raised generation covers a reader that fetched the list before
    // the stop and caches it after forget_live; its entry carries the old number and is not
    // served.
    const bool stopped = storage_.stop_live(who.registration->id, *token.value);
    forget_live(*token.value);
    live_generation_.fetch_add(1);
    if (!stopped) return error_reply(404, both("没有这个分享", "No such share."));
    return ok_reply();
  } catch (const StorageError& e) {
    return storage_failure(e);
  }
}

void Api::forget_live(const std::string& token) {
  std::lock_guard lock(live_mutex_);
  live_cache_.erase(token);
}

// Serves a cached entry while it is under a second old and its generation is current, and
// otherwise reads storage and caches the result. The lock is not held during the storage read, so
// a slow one does not block other readers; two misses at once may both read.
Api::LiveRead Api::live_list(const std::string& token) {
  static const std::string gone = to_text(error_reply(404, both("名单已停止分享", "Sharing has ended")).body);
  // The form first: a guess that cannot be a token costs no look-up.
  if (!is_live_token(token)) return {404, gone, ""};
  const auto now = Clock::now();
  // Loaded before storage is read. If a save raises it from 7 to 8 during the read, the entry is
  // stored with 7, and the next reader fetches the list again.
  const auto generation = live_generation_.load();
  {
    std::lock_guard lock(live_mutex_);
    const auto it = live_cache_.find(token);
    if (it != live_cache_.end() && it->second.generation == generation && now - it->second.read_at < kLiveCacheFor) {
      // An absent list is cached too, so clients still polling an ended share do not reach storage
      // each time.
      if (!it->second.snapshot) return {404, gone, ""};
      return {200, it->second.snapshot->body, it->second.snapshot->etag};
    }
  }
  try {
    auto snapshot = storage_.live_snapshot(token);
    {
      std::lock_guard lock(live_mutex_);
      // A full cache is emptied whole; the cost is one storage read for each list still in use.
      if (live_cache_.size() >= kLiveCacheEntries) live_cache_.clear();
      // The cache gets a copy, which leaves snapshot free to be moved into the reply below.
      live_cache_[token] = {snapshot, now, generation};
    }
    if (!snapshot) return {404, gone, ""};
    return {200, std::move(snapshot->body), std::move(snapshot->etag)};
  } catch (const StorageError& e) {
    // Failures are not cached, so the next request tries storage again.
    const Reply failed = storage_failure(e);
    return {failed.status, to_text(failed.body), ""};
  }
}

// The queue limit is tested after parsing, so a malformed request gets its 400 even when the queue
// is full.
Reply Api::register_profile(const std::string& body) {
  try {
    const auto request = parse_registration(body);
    if (!request) return error_reply(400, request.error);
    if (storage_.pending_count() >= kMaxPendingRegistrations) {
      return error_reply(503, both("审核队列已满，请稍后再试", "The review queue is full. Try again later."));
    }
    const auto outcome = storage_.submit_registration(*request.value, utc_now_iso());
    Json members = Json::object();
    // Status and id are reported as storage returned them, not assumed here.
    members["status"] = outcome.status;
    members["registrationId"] = outcome.id;
    return ok_reply(std::move(members));
  } catch (const StorageError& e) {
    return storage_failure(e);
  }
}

// The day handed to the parser comes from the server's clock in UTC. An event is added to a count
// and gets an empty success reply.
Reply Api::client_event(const std::string& body) {
  try {
    const auto key = parse_client_event(body, utc_day(std::chrono::system_clock::now()));
    if (!key) return error_reply(400, key.error);
    storage_.count_event(*key.value);
    return ok_reply();
  } catch (const StorageError& e) {
    return storage_failure(e);
  }
}

}  // namespace corvane::service
