/*
 * Keeps one secret in a private file, and chooses call by call between that file and a second
 * store. The file store reads the whole file for a lookup, and replaces it by writing a sibling
 * that is renamed over it. The fallback store owns both stores and asks its predicate before it
 * picks one, so no choice is remembered between calls. The bus check at the end can serve as such
 * a predicate: it asks the bus daemon for a running service first, then for one that could be
 * started.
 */
#include "commands/file_secret_store.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

namespace corvane {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSecretServiceName = "org.freedesktop.secrets";

std::string system_error(const std::string& what, int error) { return what + ": " + std::strerror(error); }

// Creates the missing folders of `folder` with mode 0700; an existing one is left as it is.
bool make_private_folders(const fs::path& folder, std::string& error) {
  // An empty path ends the recursion: the parent of a one-part relative path such as "keys" is
  // empty and stands for the working folder.
  if (folder.empty() || fs::is_directory(folder)) return true;
  if (!make_private_folders(folder.parent_path(), error)) return false;
  // Another process may create the folder after the check above, so EEXIST is no failure here.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    error = system_error("cannot create " + folder.string(), errno);
    return false;
  }
  return true;
}

// One write may take fewer bytes than offered, so the view shrinks by what was taken until nothing
// is left.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

class FileSecretStore final : public SecretStore {
 public:
  explicit FileSecretStore(fs::path file) : file_(std::move(file)) {}

  SecretLookup get() override {
    // O_NOFOLLOW makes the open fail when the file's own name is a symbolic link, so a link gives
    // a read error and not the content behind it.
    const int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
      if (errno == ENOENT) return SecretLookup{true, std::nullopt, {}};
      return SecretLookup{false, std::nullopt, system_error("cannot read " + file_.string(), errno)};
    }
    std::string value;
    char buffer[1024];
    bool failed = false;
    while (true) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) failed = true;
      if (n <= 0) break;
      value.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    // The stack copy of the key is wiped with explicit_bzero because a compiler may drop a plain
    // memset of memory that is not read again.
    explicit_bzero(buffer, sizeof buffer);
    if (failed) {
      explicit_bzero(value.data(), value.size());
      return SecretLookup{false, std::nullopt, "cannot read " + file_.string()};
    }
    // An empty file counts as nothing stored, so set("") followed by get() gives no value.
    if (value.empty()) return SecretLookup{true, std::nullopt, {}};
    return SecretLookup{true, std::move(value), {}};
  }

  SecretOutcome set(std::string_view value) override {
    std::string error;
    if (!make_private_folders(file_.parent_path(), error)) return SecretOutcome{false, error, {}};
    // A sibling of the target, as rename cannot cross file systems. One left by an interrupted run
    // is unlinked first, since O_EXCL refuses a name that exists.
    const fs::path temporary = file_.string() + ".new";
    ::unlink(temporary.c_str());
    // Created 0600 from the start: the key is never readable by others, not even for a moment.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return SecretOutcome{false, system_error("cannot write " + temporary.string(), errno), {}};
    // Synced before the rename; otherwise a crash could leave the final name on a file whose bytes
    // never reached the disk.
    const bool written = write_all(fd, value) && ::fsync(fd) == 0;
    // Saved now because close and unlink below may change errno.
    const int write_error = errno;
    ::close(fd);
    if (!written || ::rename(temporary.c_str(), file_.c_str()) != 0) {
      const int error_number = written ? errno : write_error;
      ::unlink(temporary.c_str());
      return SecretOutcome{false, system_error("cannot write " + file_.string(), error_number), {}};
    }
    // Syncs the folder so that the rename itself lasts. The new key is already in place, so a
    // failure here does not change the answer.
    if (const int folder = ::open(file_.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); folder >= 0) {
      ::fsync(folder);
      ::close(folder);
    }
    return SecretOutcome{true, {}, file_.string()};
  }

  SecretOutcome remove() override {
    if (::unlink(file_.c_str()) != 0 && errno != ENOENT)
      return SecretOutcome{false, system_error("cannot remove " + file_.string(), errno), {}};
    return SecretOutcome{true, {}, {}};
  }

 private:
  fs::path file_;
};

class FallbackSecretStore final : public SecretStore {
 public:
  FallbackSecretStore(std::unique_ptr<SecretStore> service, std::unique_ptr<SecretStore> file,
                      std::function<bool()> present)
      : service_(std::move(service)), file_(std::move(file)), present_(std::move(present)) {}

  SecretLookup get() override { return chosen().get(); }
  SecretOutcome set(std::string_view value) override { return chosen().set(value); }
  SecretOutcome remove() override {
    // A key kept in the file before a keyring came goes too: a removed key is gone everywhere.
    if (!present_()) return file_->remove();
    // The service goes first: when it fails, the file is left alone and the caller gets the
    // service's error.
    SecretOutcome removed = service_->remove();
    if (removed.ok) file_->remove();
    return removed;
  }

 private:
  SecretStore& chosen() { return present_() ? *service_ : *file_; }

  std::unique_ptr<SecretStore> service_;
  std::unique_ptr<SecretStore> file_;
  std::function<bool()> present_;
};

// Calls one method of the bus daemon and lets `accept` judge the reply; an error or no answer
// within 5000 ms counts as false. The call takes over a floating `args`, so callers do not release
// it. `accept` must not hold on to the reply, which is released right after.
bool bus_answers(GDBusConnection* bus, const char* method, GVariant* args, const auto& accept) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", method, args, nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (reply == nullptr) {
    g_error_free(error);
    return false;
  }
  const bool accepted = accept(reply);
  g_variant_unref(reply);
  return accepted;
}

}  // namespace

std::unique_ptr<SecretStore> make_file_secret_store(fs::path file) {
  return std::make_unique<FileSecretStore>(std::move(file));
}

std::unique_ptr<SecretStore> make_fallback_secret_store(std::unique_ptr<SecretStore> service,
                                                        std::unique_ptr<SecretStore> file,
                                                        std::function<bool()> service_present) {
  return std::make_unique<FallbackSecretStore>(std::move(service), std::move(file), std::move(service_present));
}

bool secret_service_present() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    g_error_free(error);
    return false;
  }
  const bool running =
      bus_answers(bus, "NameHasOwner", g_variant_new("(s)", kSecretServiceName), [](GVariant* reply) {
        gboolean has_owner = FALSE;
        g_variant_get(reply, "(b)", &has_owner);
        return has_owner != FALSE;
      });
  // Asked only when no process owns the name now; a service that the bus can start on demand
  // counts as present too.
  const bool present = running || bus_answers(bus, "ListActivatableNames", nullptr, [](GVariant* reply) {
                         GVariantIter* names = nullptr;
                         const gchar* name = nullptr;
                         bool found = false;
                         g_variant_get(reply, "(as)", &names);
                         // "&s" lends a pointer into the reply, so `name` is not freed and is
                         // valid only while the reply lives.
                         while (!found && g_variant_iter_next(names, "&s", &name))
                           found = std::strcmp(name, kSecretServiceName) == 0;
                         g_variant_iter_free(names);
                         return found;
                       });
  // Gives back only the reference taken here; the session connection is shared within the process.
  g_object_unref(bus);
  return present;
}

}  // namespace corvane
