#include "commands/secret_store.hpp"

#include <libsecret/secret.h>

#include <cstdio>
#include <cstring>

namespace corvane {

namespace {

constexpr const char* kLabel = "Corvane callsign database key";
constexpr const char* kPurposeAttribute = "purpose";
constexpr const char* kPurpose = "profile-key";

const SecretSchema* profile_key_schema() {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "org.corvane.ProfileKey";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {kPurposeAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}

// Consumes the error. Whatever went wrong (no session bus, no service, a locked keyring whose
// prompt was dismissed), the console does the same thing: it keeps the key for this run only, so
// it gets one text. (A session with no Secret Service at all never gets here: the key goes to a file.) The reason goes to the log for whoever sets up the desktop, unless it quotes
// the value being stored.
std::string failure(const char* action, GError* error, std::string_view value = {}) {
  const std::string_view message = error->message != nullptr ? error->message : "";
  if (value.empty() || message.find(value) == std::string_view::npos)
    std::fprintf(stderr, "Corvane: the secret store could not %s the key: %s\n", action, error->message);
  else
    std::fprintf(stderr, "Corvane: the secret store could not %s the key\n", action);
  g_error_free(error);
  return std::string(kSecretStoreUnavailable);
}

class LibsecretStore final : public SecretStore {
 public:
  SecretLookup get() override {
    GError* error = nullptr;
    gchar* found = secret_password_lookup_sync(profile_key_schema(), nullptr, &error, kPurposeAttribute, kPurpose,
                                               static_cast<char*>(nullptr));
    if (error != nullptr) {
      if (found != nullptr) secret_password_free(found);
      return SecretLookup{false, std::nullopt, failure("read", error)};
    }
    if (found == nullptr) return SecretLookup{true, std::nullopt, {}};
    SecretLookup result{true, std::string(found), {}};
    secret_password_free(found);  // wipes before freeing
    return result;
  }

  SecretOutcome set(std::string_view value) override {
    std::string text(value);
    GError* error = nullptr;
    secret_password_store_sync(profile_key_schema(), SECRET_COLLECTION_DEFAULT, kLabel, text.c_str(), nullptr, &error,
                               kPurposeAttribute, kPurpose, static_cast<char*>(nullptr));
    std::string problem = error != nullptr ? failure("store", error, value) : std::string();
    explicit_bzero(text.data(), text.size());
    if (!problem.empty()) return SecretOutcome{false, std::move(problem), {}};
    return SecretOutcome{true, {}, {}};
  }

  SecretOutcome remove() override {
    GError* error = nullptr;
    // FALSE without an error means there was nothing to remove, which is what was asked for.
    secret_password_clear_sync(profile_key_schema(), nullptr, &error, kPurposeAttribute, kPurpose,
                               static_cast<char*>(nullptr));
    if (error != nullptr) return SecretOutcome{false, failure("remove", error), {}};
    return SecretOutcome{true, {}, {}};
  }
};

}  // namespace

std::unique_ptr<SecretStore> make_libsecret_store() { return std::make_unique<LibsecretStore>(); }

}  // namespace corvane
