#pragma once

#include <functional>
#include <optional>
#include <string>

#include "http/envelope.hpp"
#include "storage/storage.hpp"

namespace corvane::service {

// Request headers by lower-case name; nullopt when absent.
using HeaderLookup = std::function<std::optional<std::string>(const char*)>;

// The calls that store or read data, apart from HTTP: each takes what the request carried and
// gives the reply. Storage failures become 503 replies here.
class Api {
 public:
  static constexpr std::size_t kMaxPendingRegistrations = 5000;

  explicit Api(Storage& storage) : storage_(storage) {}

  Reply save_checkins(const std::string& body, const HeaderLookup& headers);
  Reply register_profile(const std::string& body);
  Reply client_event(const std::string& body);

 private:
  struct Identity {
    std::optional<Registration> registration;
    int status = 0;
    std::string error;
  };
  Identity identify(const HeaderLookup& headers);

  Storage& storage_;
};

}  // namespace corvane::service
