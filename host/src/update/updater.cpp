/*
 * Looks for a newer release and, on request, downloads it, verifies it and puts it in place of the
 * installed tree. A check reads the manifest and stores what it found under a new handle; an
 * install takes that handle, so a successful check has to come first. One mutex guards the stored
 * offers, the handle counter, the install flags and the trial root, and it is not held during
 * network or disk work. Expected failures travel back as text in the result.
 */
#include "update/updater.hpp"

#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "net/http_client.hpp"
#include "update/download.hpp"
#include "update/install.hpp"
#include "update/minisign.hpp"
#include "update/trial.hpp"

namespace corvane::update {

namespace fs = std::filesystem;

namespace {

CheckResult check_failed(std::string text) { return CheckResult{false, std::nullopt, std::move(text)}; }
UpdateResult update_failed(std::string text) { return UpdateResult{false, std::move(text)}; }

// The downloaded package as an open file without a name in the folder beside the tree, so nothing
// can replace it between its check and its unpacking; it is gone once closed.
class PackageFile {
 public:
  // On failure fd_ stays -1 and error_ holds the system's text, so the caller has to test fd()
  // before using the file.
  explicit PackageFile(const fs::path& folder) {
    fd_ = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    // Only these three codes say that unnamed files are not supported here. Another error, such as
    // EACCES on the folder, would stop a named file as well, so it is reported without a second
    // try.
    if (fd_ >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) {
      if (fd_ < 0) error_ = std::strerror(errno);
      return;
    }
    // A file system without unnamed files: a fresh name, taken away at once.
    const fs::path named = folder / (".corvane-download-" + std::to_string(::getpid()) + ".tar.gz");
    // O_EXCL makes the open fail if the name already exists, so a file or link that someone else
    // put there is never written to.
    fd_ = ::open(named.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) {
      error_ = std::strerror(errno);
      return;
    }
    ::unlink(named.c_str());
  }
  ~PackageFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor twice, and by then the number could belong to another
  // file.
  PackageFile(const PackageFile&) = delete;
  PackageFile& operator=(const PackageFile&) = delete;
  int fd() const { return fd_; }
  const std::string& error() const { return error_; }

 private:
  int fd_ = -1;
  std::string error_;
};

}  // namespace

// Gives an empty path when the link cannot be read. Once the running file has been unlinked, Linux
// appends " (deleted)" to the link's text, which then names no program.
fs::path running_program() {
  std::error_code ec;
  fs::path program = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : program;
}

std::string offer_json(const std::optional<Offer>& offer) {
  if (!offer) return "null";
  const nlohmann::ordered_json value = {
      {"handle", offer->handle},
      {"currentVersion", offer->current_version},
      {"version", offer->release.version},
      {"date", offer->release.date},
      {"notes", offer->release.notes},
      {"installable", offer->installable},
      {"reason", offer->reason},
  };
  // Bytes that are not valid UTF-8, in the release notes for instance, become replacement
  // characters; the default handler would throw on them.
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Updater::Updater(UpdaterConfig config) : config_(std::move(config)) {}

CheckResult Updater::check() {
  if (config_.remote_base.empty()) return check_failed("the remote service is not configured, so there is no update source");
  HttpGet request;
  request.url = config_.remote_base + "/updates/latest.json";
  request.headers = {"Accept: application/json", "Cache-Control: no-cache"};
  request.timeout = config_.manifest_timeout;
  request.body_cap = kManifestCap;
  // An operator behind a required proxy reaches the update server only through it.
  request.environment_proxy = true;
  if (config_.proxy_for) {
    const ProxyChoice proxy = config_.proxy_for(request.url);
    if (proxy.kind == ProxyChoice::Kind::Given) request.proxy = proxy.proxy;
  }
  const HttpGetResult reply = http_get(request);
  if (reply.outcome != HttpGetResult::Outcome::Fetched) return check_failed("the release manifest could not be read: " + reply.failure);
  // No content counts as a successful check without an offer, so it has to be sorted out before
  // every status but 200 becomes an error.
  if (reply.status == 204) return CheckResult{true, std::nullopt, {}};
  if (reply.status != 200) return check_failed("the release manifest was answered with HTTP " + std::to_string(reply.status));
  const ManifestRead manifest = read_manifest(reply.body, config_.platform);
  if (!manifest.error.empty()) return check_failed(manifest.error);
  if (!manifest.release || !is_newer(manifest.release->version, config_.current_version)) {
    return CheckResult{true, std::nullopt, {}};
  }
  Offer offer;
  offer.current_version = config_.current_version;
  offer.release = *manifest.release;
  // An installation that is not per user still gets its offer, with the reason attached, so the
  // new version can be shown; install_checked tests the place again.
  offer.installable = install_place_of(config_.program).per_user;
  offer.reason = offer.installable ? "" : kSystemInstall;
  // Locked only after the manifest has been fetched, so a slow server holds up no other call.
  // Handles count up from "1", and a second check that finds the same release adds "2" while "1"
  // stays valid.
  std::lock_guard lock(mutex_);
  offer.handle = std::to_string(next_handle_++);
  offers_[offer.handle] = offer;
  return CheckResult{true, offer, {}};
}

std::optional<fs::path> Updater::trial_root() {
  std::lock_guard lock(mutex_);
  return trial_root_;
}

UpdateResult Updater::download_and_install(const std::string& handle, const ProgressEvents& events) {
  Offer offer;
  {
    std::lock_guard lock(mutex_);
    const auto found = offers_.find(handle);
    if (found == offers_.end()) return update_failed("no update was found under this handle: check for updates again");
    if (installing_) return update_failed("an update is already being installed");
    if (installed_) return update_failed("the new version is already installed: start the program again to use it");
    offer = found->second;
    // Set under the same lock as the tests above: of two threads arriving together, one gets
    // through and the other is told an install is running.
    installing_ = true;
  }
  // However the attempt ends, the next one may start.
  struct Done {
    Updater& self;
    // Runs after installed_ has been set, so no other call can slip in between with both flags
    // false. It also runs if the install throws.
    ~Done() {
      std::lock_guard lock(self.mutex_);
      self.installing_ = false;
    }
  } done{*this};
  UpdateResult result = install_checked(offer, events);
  if (result.ok) {
    std::lock_guard lock(mutex_);
    installed_ = true;
  }
  return result;
}

// Must be called with mutex_ free, as it takes the lock itself to record the trial root. The place
// and the key are tested first, so a hopeless attempt downloads nothing.
UpdateResult Updater::install_checked(const Offer& offer, const ProgressEvents& events) {
  const InstallPlace place = install_place_of(config_.program);
  if (!place.per_user) {
    return update_failed("this installation is managed by the system's package manager: install the new package instead");
  }
  const KeyParse key = parse_public_key(config_.public_key);
  if (!key.key) return update_failed("this build has no usable update key (" + key.error + "), so no package can be trusted");

  PackageFile package(place.root.parent_path());
  if (package.fd() < 0) return update_failed("the package cannot be stored beside " + place.root.string() + ": " + package.error());
  // The finish event is not passed on here; it is sent below, once the download has succeeded.
  DownloadEvents download_events;
  download_events.start = events.start;
  download_events.chunk = events.progress;
  DownloadOptions options;
  options.stall_timeout = config_.stall_timeout;
  options.overall_timeout = config_.download_limit;
  options.loopback_allowed = config_.loopback_allowed;
  options.proxy_for = config_.proxy_for;
  const DownloadResult downloaded = download_to_fd(offer.release.url, package.fd(), download_events, options);
  if (!downloaded.ok) return update_failed(downloaded.error + "; nothing was installed");
  if (events.finish) events.finish();

  // Nothing of the package is unpacked before its signature holds and it is signed as what was offered:
  // the manifest itself is not signed, so an older signed package offered as newer is refused here.
  const Verification verified = verify_fd(*key.key, offer.release.signature, package.fd());
  if (!verified.ok) return update_failed("the package was refused: " + verified.error + "; nothing was installed");
  const std::string wrong_name = signed_name_refusal(verified.trusted_comment, offer.release.version,
                                                     package_file_name(offer.release.url), config_.current_version);
  if (!wrong_name.empty()) return update_failed("the package was refused: " + wrong_name + "; nothing was installed");
  if (config_.verified) config_.verified();

  // Unpacks from the descriptor that was just verified, not from a path that could meanwhile name
  // another file.
  const InstallResult installed = install_package_fd(place.root, package.fd());
  if (!installed.ok) return update_failed(installed.error + "; the current version is unchanged");
  // The new version's first start is a trial; without the kept copy there is nothing to go back to.
  if (installed.previous_kept) {
    const auto marker = installed_marker(place.root, offer.release.version, config_.current_version);
    // This text stands when there is no marker, because the && below then skips the write that
    // could replace it.
    std::string error = "the installed folders cannot be identified";
    if (marker && write_trial_marker(trial_marker_file(place.root), *marker, error)) {
      std::lock_guard lock(mutex_);
      trial_root_ = place.root;
    } else {
      // The tree is already replaced, so a marker that cannot be written is only logged: the
      // install still counts as done and trial_root_ is left as it was.
      std::fprintf(stderr, "Corvane: version %s is installed without a trial start: %s\n", offer.release.version.c_str(),
                   error.c_str());
    }
  }
  return UpdateResult{true, {}};
}

}  // namespace corvane::update
