#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

// The error every secret command gives when the key cannot be kept (a Secret Service call that
// failed, or the fallback file could not be written); the console keeps the key in memory instead.
inline constexpr std::string_view kSecretStoreUnavailable = "secret store unavailable";

struct SecretLookup {
  bool ok = false;
  std::optional<std::string> value;  // when ok; empty when nothing is stored
  std::string error;                 // when not
};

struct SecretOutcome {
  bool ok = false;
  std::string error;    // when not
  std::string kept_in;  // the file the key went to, when it went to a file rather than a keyring
};

// Holds the one credential the console keeps outside its own storage: the callsign database's
// verification key. Calls block until the store answers; safe from any thread. Error texts never
// carry the value.
class SecretStore {
 public:
  virtual ~SecretStore() = default;
  virtual SecretLookup get() = 0;
  virtual SecretOutcome set(std::string_view value) = 0;
  // Succeeds also when nothing was stored.
  virtual SecretOutcome remove() = 0;
};

// The desktop's Secret Service through libsecret: one item in the default collection (the login
// keyring), found by its schema "org.corvane.ProfileKey" and attribute purpose=profile-key.
std::unique_ptr<SecretStore> make_libsecret_store();

}  // namespace corvane
