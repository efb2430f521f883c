// The secret commands against a real Secret Service. Run through with_secret_service.sh (CTest
// does): "running" gives a private session bus with GNOME Keyring and an unlocked login keyring,
// "absent" a session without one. Each test checks it was started in the session it needs, so a
// run where the service could not be set up fails instead of passing.
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/command_channel.hpp"
#include "commands/file_secret_store.hpp"
#include "commands/secret_commands.hpp"
#include "commands/secret_store.hpp"
#include "page_loop.hpp"

namespace corvane {
namespace {

constexpr const char* kOrigin = "http://127.0.0.1:37175";
const std::string kKey = "K7-3f9a1c2e8b4d6f0a1c2e8b4d6f0a1c2e";

std::string session_kind() {
  const char* kind = std::getenv("CORVANE_SECRET_SERVICE");
  return kind != nullptr ? kind : "";
}

// The window's side: the real store behind the commands, the page's messages through the dispatch.
class Window {
 public:
  Window() { commands_.register_commands(); }
  ~Window() { commands_.unregister_commands(); }
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  CommandResult send(const nlohmann::json& message, const char* origin = kOrigin) {
    return loop_.send(origin, message.dump());
  }

 private:
  std::unique_ptr<SecretStore> store_ = make_libsecret_store();
  testing_support::PageLoop loop_;
  SecretCommands commands_{*store_, loop_};
};

const nlohmann::json kGet = {{"command", "secret.get"}, {"args", nullptr}};
const nlohmann::json kDelete = {{"command", "secret.delete"}, {"args", nullptr}};
nlohmann::json set_message(const std::string& value) {
  return {{"command", "secret.set"}, {"args", {{"value", value}}}};
}

// What the service holds, read through its own interface rather than through the store under test.
struct ServiceItem {
  std::string path;
  std::string label;
  std::string schema;
  std::string secret;
};

SecretService* service() {
  GError* error = nullptr;
  SecretService* found = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  if (error != nullptr) {
    ADD_FAILURE() << "no Secret Service: " << error->message;
    g_error_free(error);
  }
  return found;
}

// Every item in every collection with purpose=profile-key, whatever its schema.
std::vector<ServiceItem> items_for_purpose() {
  std::vector<ServiceItem> items;
  SecretService* svc = service();
  if (svc == nullptr) return items;
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attributes, const_cast<char*>("purpose"), const_cast<char*>("profile-key"));
  GError* error = nullptr;
  GList* found = secret_service_search_sync(
      svc, nullptr, attributes,
      static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), nullptr,
      &error);
  g_hash_table_unref(attributes);
  if (error != nullptr) {
    ADD_FAILURE() << "search failed: " << error->message;
    g_error_free(error);
  }
  for (GList* l = found; l != nullptr; l = l->next) {
    auto* item = SECRET_ITEM(l->data);
    ServiceItem entry;
    entry.path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(item));
    gchar* label = secret_item_get_label(item);
    entry.label = label != nullptr ? label : "";
    g_free(label);
    GHashTable* attrs = secret_item_get_attributes(item);
    const auto* schema = static_cast<const char*>(g_hash_table_lookup(attrs, "xdg:schema"));
    entry.schema = schema != nullptr ? schema : "";
    g_hash_table_unref(attrs);
    SecretValue* value = secret_item_get_secret(item);
    if (value != nullptr) {
      gsize length = 0;
      const gchar* bytes = secret_value_get(value, &length);
      entry.secret.assign(bytes, length);
      secret_value_unref(value);
    }
    items.push_back(entry);
  }
  g_list_free_full(found, g_object_unref);
  g_object_unref(svc);
  return items;
}

std::string default_collection_path() {
  SecretService* svc = service();
  if (svc == nullptr) return {};
  GError* error = nullptr;
  SecretCollection* collection = secret_collection_for_alias_sync(svc, "default", SECRET_COLLECTION_NONE, nullptr, &error);
  g_object_unref(svc);
  if (error != nullptr) {
    ADD_FAILURE() << "no default collection: " << error->message;
    g_error_free(error);
    return {};
  }
  if (collection == nullptr) {
    ADD_FAILURE() << "the keyring has no default collection";
    return {};
  }
  std::string path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(collection));
  g_object_unref(collection);
  return path;
}

// Another program's item with the same attribute: the commands must neither see nor remove it.
const SecretSchema* other_schema() {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "org.example.OtherProgram";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}

void store_other_program_item(const char* value) {
  GError* error = nullptr;
  secret_password_store_sync(other_schema(), SECRET_COLLECTION_DEFAULT, "Other program", value, nullptr, &error,
                             "purpose", "profile-key", static_cast<char*>(nullptr));
  if (error != nullptr) {
    ADD_FAILURE() << "could not store the other program's item: " << error->message;
    g_error_free(error);
  }
}

void clear_other_program_item() {
  GError* error = nullptr;
  secret_password_clear_sync(other_schema(), nullptr, &error, "purpose", "profile-key", static_cast<char*>(nullptr));
  if (error != nullptr) {
    ADD_FAILURE() << "could not clear the other program's item: " << error->message;
    g_error_free(error);
  }
}

class SecretServiceRunningTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(session_kind(), "running") << "run through with_secret_service.sh running (ctest -L secret)";
    const CommandResult cleared = window_.send(kDelete);
    ASSERT_TRUE(cleared.ok) << "the Secret Service did not answer: " << cleared.error;
    clear_other_program_item();
  }

  Window window_;
};

TEST_F(SecretServiceRunningTest, TheProbeFindsTheSecretService) { EXPECT_TRUE(secret_service_present()); }

TEST_F(SecretServiceRunningTest, KeepsOneItemInTheLoginKeyring) {
  CommandResult r = window_.send(kGet);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(nlohmann::json::parse(r.value_json), (nlohmann::json{{"value", nullptr}}));

  r = window_.send(set_message(kKey));
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(nlohmann::json::parse(r.value_json), (nlohmann::json{{"stored", true}}));

  // In the default collection, which is kept on disk (not the session's in-memory one).
  const std::string collection = default_collection_path();
  ASSERT_FALSE(collection.empty());
  EXPECT_NE(collection, "/org/freedesktop/secrets/collection/session");
  std::vector<ServiceItem> items = items_for_purpose();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].path.rfind(collection + "/", 0), 0u) << items[0].path;
  EXPECT_EQ(items[0].schema, "org.corvane.ProfileKey");
  EXPECT_EQ(items[0].label, "Corvane callsign database key");
  EXPECT_EQ(items[0].secret, kKey);

  // A new key replaces the old one instead of adding a second item.
  r = window_.send(set_message("second key"));
  ASSERT_TRUE(r.ok) << r.error;
  items = items_for_purpose();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].secret, "second key");

  // As after a restart of the program: a new connection finds the key.
  secret_service_disconnect();
  r = window_.send(kGet);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(nlohmann::json::parse(r.value_json), (nlohmann::json{{"value", "second key"}}));

  r = window_.send(kDelete);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(nlohmann::json::parse(r.value_json), (nlohmann::json{{"deleted", true}}));
  EXPECT_TRUE(items_for_purpose().empty());
  r = window_.send(kGet);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(nlohmann::json::parse(r.value_json), (nlohmann::json{{"value", nullptr}}));

  // Deleting what is not there is not an error.
  r = window_.send(kDelete);
  ASSERT_TRUE(r.ok) << r.error;
}

TEST_F(SecretServiceRunningTest, ValuesComeBackByteForByte) {
  std::string utf8_limit = "k";  // 4096 bytes: 1365 three-byte characters and one more byte
  for (int i = 0; i < 1365; ++i) utf8_limit += "\xE5\x91\xBC";
  for (const std::string& value : {std::string(" padded key "), std::string("呼号密钥-Ω"), std::string(4096, 'k'),
                                   std::string("a\"b\\c\n\t"), utf8_limit}) {
    const CommandResult stored = window_.send(set_message(value));
    ASSERT_TRUE(stored.ok) << stored.error;
    const CommandResult read = window_.send(kGet);
    ASSERT_TRUE(read.ok) << read.error;
    EXPECT_EQ(nlohmann::json::parse(read.value_json).at("value"), value);
  }
}

TEST_F(SecretServiceRunningTest, OtherProgramsItemsAreNeitherReadNorRemoved) {
  store_other_program_item("not ours");
  CommandResult r = window_.send(kGet);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(nlohmann::json::parse(r.value_json), (nlohmann::json{{"value", nullptr}}));

  ASSERT_TRUE(window_.send(set_message(kKey)).ok);
  ASSERT_EQ(items_for_purpose().size(), 2u);
  r = window_.send(kDelete);
  ASSERT_TRUE(r.ok) << r.error;
  const std::vector<ServiceItem> left = items_for_purpose();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].schema, "org.example.OtherProgram");
  EXPECT_EQ(left[0].secret, "not ours");
  clear_other_program_item();
}

TEST_F(SecretServiceRunningTest, AnotherOriginCannotReadChangeOrRemoveTheKey) {
  ASSERT_TRUE(window_.send(set_message(kKey)).ok);
  for (const char* origin : {"http://localhost:37175", "http://127.0.0.1:8080", "https://127.0.0.1:37175",
                             "http://evil.example", "null", ""}) {
    for (const nlohmann::json& message : {kGet, set_message("stolen"), kDelete}) {
      const CommandResult r = window_.send(message, origin);
      EXPECT_FALSE(r.ok) << origin << " " << message;
      EXPECT_EQ(r.value_json, "");
      EXPECT_EQ(r.error, "command refused for this page's origin");
      EXPECT_EQ(r.error.find(kKey), std::string::npos);
    }
  }
  const std::vector<ServiceItem> items = items_for_purpose();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].secret, kKey);
  const CommandResult r = window_.send(kGet);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(nlohmann::json::parse(r.value_json), (nlohmann::json{{"value", kKey}}));
}

TEST_F(SecretServiceRunningTest, RefusedValuesLeaveTheStoredKeyAlone) {
  ASSERT_TRUE(window_.send(set_message(kKey)).ok);
  for (const nlohmann::json& args : {nlohmann::json(nullptr), nlohmann::json{{"value", ""}},
                                     nlohmann::json{{"value", std::string(4097, 'x')}},
                                     nlohmann::json{{"value", std::string("ab\0c", 4)}}}) {
    const CommandResult r = window_.send({{"command", "secret.set"}, {"args", args}});
    EXPECT_FALSE(r.ok) << args;
  }
  const std::vector<ServiceItem> items = items_for_purpose();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].secret, kKey);
}

// No session bus, or a bus with no Secret Service on it: every command gives the one text the
// console falls back on, and answers instead of hanging.
TEST(SecretServiceAbsentTest, EveryCommandSaysTheStoreIsUnavailable) {
  ASSERT_EQ(session_kind(), "absent") << "run through with_secret_service.sh nobus|noservice (ctest -L secret)";
  Window window;
  for (const nlohmann::json& message : {kGet, set_message(kKey), kDelete}) {
    testing::internal::CaptureStderr();
    const CommandResult r = window.send(message);
    const std::string logged = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(r.ok) << message;
    EXPECT_EQ(r.value_json, "");
    EXPECT_EQ(r.error, "secret store unavailable") << message;
    // The reason is logged for whoever sets up the desktop; the key is not.
    EXPECT_NE(logged.find("Corvane: the secret store could not"), std::string::npos) << logged;
    EXPECT_EQ(logged.find(kKey), std::string::npos) << logged;
  }
  // Another origin still gets the refusal, not a word about the store.
  const CommandResult refused = window.send(kGet, "http://evil.example");
  EXPECT_EQ(refused.error, "command refused for this page's origin");
}

// The window keeps the key in a file instead only when this probe finds no Secret Service.
TEST(SecretServiceAbsentTest, TheProbeFindsNoSecretService) {
  ASSERT_EQ(session_kind(), "absent") << "run through with_secret_service.sh nobus|noservice (ctest -L secret)";
  EXPECT_FALSE(secret_service_present());
}

}  // namespace
}  // namespace corvane
