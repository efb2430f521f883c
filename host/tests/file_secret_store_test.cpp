/*
 * Exercises a secret store that keeps one key in a file, first alone, then behind a fallback that
 * picks between a keyring and that file, and last through the command layer. The fixture gives
 * each test a fresh temporary folder and a store whose file does not exist yet. Tests then go
 * through the store's set, get and remove, and check the outcome against the disk: mode bits,
 * leftover files and error texts.
 */
#include "commands/file_secret_store.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "commands/secret_commands.hpp"
#include "test_support.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;

const std::string kKey = "K7-file-3f9a1c2e8b4d6f0a1c2e8b4d6f0a";

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  // Drops the file type bits, so a regular file with mode 0100600 compares equal to 0600.
  return st.st_mode & 07777;
}

class FileSecretStoreTest : public ::testing::Test {
 protected:
  // Must stay first: members are initialised in declaration order, and each path below is built
  // from the one before it.
  testing_support::TempDir dir_;
  fs::path folder_ = dir_.path() / "data" / "corvane";
  fs::path file_ = folder_ / "profile-key";
  std::unique_ptr<SecretStore> store_ = make_file_secret_store(file_);
};

TEST_F(FileSecretStoreTest, KeepsTheKeyInAFileOnlyTheUserCanRead) {
  const SecretLookup none = store_->get();
  ASSERT_TRUE(none.ok) << none.error;
  EXPECT_FALSE(none.value.has_value());

  const SecretOutcome stored = store_->set(kKey);
  ASSERT_TRUE(stored.ok) << stored.error;
  EXPECT_EQ(stored.kept_in, file_.string());
  EXPECT_EQ(mode_of(file_), 0600u);
  EXPECT_EQ(mode_of(folder_), 0700u);
  EXPECT_EQ(mode_of(dir_.path() / "data"), 0700u);

  // A second store (the next start) reads it back.
  const SecretLookup read = make_file_secret_store(file_)->get();
  ASSERT_TRUE(read.ok) << read.error;
  EXPECT_EQ(read.value, kKey);
  // No sibling with the .new suffix may stay behind after a set, since it could hold a second copy
  // of the key.
  EXPECT_FALSE(fs::exists(file_.string() + ".new"));
}

TEST_F(FileSecretStoreTest, ReplacingAReadableFileLeavesOnlyAPrivateOne) {
  fs::create_directories(folder_);
  {
    std::ofstream(file_) << "old";
  }
  // Set explicitly, so the starting mode does not depend on the umask of the test run.
  fs::permissions(file_, fs::perms(0644));
  ASSERT_TRUE(store_->set(kKey).ok);
  EXPECT_EQ(mode_of(file_), 0600u);
  EXPECT_EQ(store_->get().value, kKey);
}

TEST_F(FileSecretStoreTest, RemovingTakesTheFileAwayAndSucceedsWhenNothingIsStored) {
  ASSERT_TRUE(store_->set(kKey).ok);
  ASSERT_TRUE(store_->remove().ok);
  EXPECT_FALSE(fs::exists(file_));
  EXPECT_TRUE(store_->remove().ok);
  EXPECT_FALSE(store_->get().value.has_value());
}

TEST_F(FileSecretStoreTest, AFolderThatCannotBeMadeIsAnErrorWithoutTheKey) {
  {
    // A regular file in the parent's place makes creating the folder fail even for root, which
    // permission bits would not.
    std::ofstream(dir_.path() / "data") << "a file where the folder should be";
  }
  const SecretOutcome stored = store_->set(kKey);
  EXPECT_FALSE(stored.ok);
  EXPECT_NE(stored.error.find("data"), std::string::npos) << stored.error;
  EXPECT_EQ(stored.error.find(kKey), std::string::npos) << stored.error;
}

// Keeps the value in memory, counting calls.
class MemoryStore final : public SecretStore {
 public:
  std::optional<std::string> value;
  int calls = 0;
  SecretLookup get() override {
    ++calls;
    return {true, value, {}};
  }
  SecretOutcome set(std::string_view v) override {
    ++calls;
    value = std::string(v);
    return {true, {}, {}};
  }
  SecretOutcome remove() override {
    ++calls;
    value.reset();
    return {true, {}, {}};
  }
};

TEST_F(FileSecretStoreTest, TheFileIsUsedOnlyWhileTheSessionHasNoSecretService) {
  auto service = std::make_unique<MemoryStore>();
  // Taken before the move, which hands over ownership but leaves the object at the same address.
  MemoryStore& keyring = *service;
  bool present = true;
  auto store = make_fallback_secret_store(std::move(service), make_file_secret_store(file_), [&] { return present; });

  // With a Secret Service the key never touches the file, and the answer names no file.
  const SecretOutcome in_keyring = store->set(kKey);
  ASSERT_TRUE(in_keyring.ok);
  EXPECT_TRUE(in_keyring.kept_in.empty());
  EXPECT_EQ(keyring.value, kKey);
  EXPECT_FALSE(fs::exists(file_));

  present = false;
  // The keyring still holds kKey here, so the empty get below shows that its value does not leak
  // through, and the unchanged count shows it was not even asked.
  const int keyring_calls = keyring.calls;
  EXPECT_FALSE(store->get().value.has_value());
  const SecretOutcome in_file = store->set("other");
  ASSERT_TRUE(in_file.ok);
  EXPECT_EQ(in_file.kept_in, file_.string());
  EXPECT_EQ(store->get().value, "other");
  EXPECT_EQ(keyring.calls, keyring_calls);

  // Removing with a keyring back also clears what the file kept meanwhile.
  present = true;
  // Both hold a value at this point: kKey in the keyring, "other" in the file.
  ASSERT_TRUE(store->remove().ok);
  EXPECT_FALSE(keyring.value.has_value());
  EXPECT_FALSE(fs::exists(file_));
}

TEST_F(FileSecretStoreTest, TheSetCommandSaysWhichFileHoldsTheKey) {
  const auto result = secret_command(*store_, "secret.set", {{"value", kKey}});
  ASSERT_TRUE(result.has_value());
  ASSERT_TRUE(result->ok) << result->error;
  // Compared as parsed JSON, so member order and spacing do not matter.
  EXPECT_EQ(nlohmann::json::parse(result->value_json),
            (nlohmann::json{{"stored", true}, {"file", file_.string()}}));
}

}  // namespace
}  // namespace corvane
