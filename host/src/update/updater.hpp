#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "update/download.hpp"
#include "update/release.hpp"

namespace corvane::update {

// How long the release manifest may take, and how large it may be.
inline constexpr std::chrono::milliseconds kManifestTimeout{15000};
inline constexpr std::size_t kManifestCap = 1024 * 1024;

// Why an update cannot be installed by the program itself.
inline constexpr const char* kSystemInstall = "system-install";

struct UpdaterConfig {
  std::string remote_base;     // the manifest is remote_base + "/updates/latest.json"
  std::string public_key;      // minisign public key, fixed when the program was built
  std::string current_version;
  std::filesystem::path program;  // the running program, as it was started
  std::string platform{platform_key()};
  std::chrono::milliseconds manifest_timeout = kManifestTimeout;
  std::chrono::seconds stall_timeout{60};
  // The whole download, redirects included (CORVANE_UPDATE_DOWNLOAD_LIMIT, in seconds).
  std::chrono::seconds download_limit = kDefaultDownloadLimit;
  // Plain http to a loopback address: only builds made for the tests, with their local update server.
  bool loopback_allowed = false;
  // The proxy for the manifest and the package: the standard variables, else the desktop's settings.
  std::function<ProxyChoice(const std::string& url)> proxy_for = update::proxy_for;
  // Called once the package's signature and signed name have been checked, before it is unpacked.
  std::function<void()> verified;
};

// The running program's path, as the system knows it now (/proc/self/exe).
std::filesystem::path running_program();

// An update found by a check: the handle names it in the later commands.
struct Offer {
  std::string handle;
  std::string current_version;
  Release release;
  bool installable = false;
  std::string reason;  // "" or kSystemInstall
};

struct CheckResult {
  bool ok = false;
  std::optional<Offer> offer;  // nothing: no update
  std::string error;
};

// {handle, currentVersion, version, date, notes, installable, reason}, or null for no update.
std::string offer_json(const std::optional<Offer>& offer);

struct ProgressEvents {
  std::function<void(std::optional<std::uint64_t> content_length)> start;
  std::function<void(std::size_t chunk_length)> progress;
  std::function<void()> finish;  // the download is complete; verification and install follow
};

struct UpdateResult {
  bool ok = false;
  std::string error;
};

// Checks for, downloads, verifies and installs updates of the running program. The calls block and
// may run on any thread; one install at a time.
class Updater {
 public:
  explicit Updater(UpdaterConfig config);
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

  CheckResult check();

  // Downloads the package of a checked update, verifies its signature against the built-in key,
  // and only then unpacks it in place of the running tree. Nothing is changed on any failure.
  UpdateResult download_and_install(const std::string& handle, const ProgressEvents& events);

  // The program to start after an install: the same path, which the swap has given the new tree.
  const std::filesystem::path& program() const { return config_.program; }

  // After an install whose first start is on trial: the tree the trial marker belongs to.
  std::optional<std::filesystem::path> trial_root();

 private:
  UpdateResult install_checked(const Offer& offer, const ProgressEvents& events);

  UpdaterConfig config_;
  std::mutex mutex_;
  std::map<std::string, Offer> offers_;
  std::uint64_t next_handle_ = 1;
  bool installing_ = false;
  // The tree has been replaced: this process runs the old program on the new tree until it restarts.
  bool installed_ = false;
  std::optional<std::filesystem::path> trial_root_;
};

}  // namespace corvane::update
