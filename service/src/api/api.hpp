#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <optional>
#include <string>

#include "http/envelope.hpp"
#include "util.hpp"
#include "storage/storage.hpp"

namespace corvane::service {

// Request headers by lower-case name; nullopt when absent.
using HeaderLookup = std::function<std::optional<std::string>(const char*)>;

// The calls that store or read data, apart from HTTP: each takes what the request carried and
// gives the reply. Storage failures become 503 replies here.
class Api {
 public:
  static constexpr std::size_t kMaxPendingRegistrations = 5000;

  static constexpr std::size_t kMaxListed = 200;

  explicit Api(Storage& storage, std::size_t max_nets_per_key = 10000)
      : storage_(storage), max_nets_per_key_(max_nets_per_key) {}

  Reply save_checkins(const std::string& body, const HeaderLookup& headers);
  // This key's saved nets, newest first.
  Reply list_checkins(const HeaderLookup& headers, const std::string& limit, const std::string& offset);
  // One saved net as it was sent.
  Reply get_checkins(const HeaderLookup& headers, const std::string& id);
  // Shares a saved net of this key as a public list; gives its token.
  Reply share_live(const std::string& body, const HeaderLookup& headers);
  // Ends a share of this key at once.
  Reply stop_live(const std::string& body, const HeaderLookup& headers);

  // GET /api/live/<token>: the stored reply body and its tag, or the 404 envelope.
  struct LiveRead {
    int status = 200;
    std::string body;
    std::string etag;
  };
  LiveRead live_list(const std::string& token);

  Reply register_profile(const std::string& body);
  Reply client_event(const std::string& body);

  // Whether the hash belongs to a key that identified a request: such requests are rate-limited
  // per key rather than per address. Only ever a hint for the limiter, never an identification.
  bool known_key(const std::string& key_hash) const;

 private:
  struct Identity {
    std::optional<Registration> registration;
    int status = 0;
    std::string error;
  };
  Identity identify(const HeaderLookup& headers);

  void remember_key(const std::string& key_hash);
  void forget_live(const std::string& token);

  // Many listeners poll one list: a read is served from memory for a moment. A save here drops
  // every entry at once (by the generation); another process's save shows after kLiveCacheFor.
  static constexpr auto kLiveCacheFor = std::chrono::milliseconds(1000);
  static constexpr std::size_t kLiveCacheEntries = 10000;
  struct CachedLive {
    std::optional<LiveSnapshot> snapshot;
    Clock::time_point read_at;
    std::uint64_t generation = 0;
  };

  Storage& storage_;
  std::size_t max_nets_per_key_;
  mutable std::mutex keys_mutex_;
  std::unordered_set<std::string> known_keys_;
  std::atomic<std::uint64_t> live_generation_{0};
  std::mutex live_mutex_;
  std::unordered_map<std::string, CachedLive> live_cache_;
};

}  // namespace corvane::service
