#include "update/updater.hpp"

#include <nlohmann/json.hpp>

#include "net/http_client.hpp"
#include "update/download.hpp"
#include "update/install.hpp"
#include "update/minisign.hpp"

namespace corvane::update {

namespace fs = std::filesystem;

namespace {

CheckResult check_failed(std::string text) { return CheckResult{false, std::nullopt, std::move(text)}; }
UpdateResult update_failed(std::string text) { return UpdateResult{false, std::move(text)}; }

// Removes the downloaded package however the attempt ends.
class DownloadedFile {
 public:
  explicit DownloadedFile(fs::path file) : file_(std::move(file)) {}
  ~DownloadedFile() {
    std::error_code ec;
    fs::remove(file_, ec);
  }
  DownloadedFile(const DownloadedFile&) = delete;
  DownloadedFile& operator=(const DownloadedFile&) = delete;
  const fs::path& path() const { return file_; }

 private:
  fs::path file_;
};

}  // namespace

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
  const HttpGetResult reply = http_get(request);
  if (reply.outcome != HttpGetResult::Outcome::Fetched) return check_failed("the release manifest could not be read: " + reply.failure);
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
  offer.installable = install_place_of(config_.program).per_user;
  offer.reason = offer.installable ? "" : kSystemInstall;
  std::lock_guard lock(mutex_);
  offer.handle = std::to_string(next_handle_++);
  offers_[offer.handle] = offer;
  return CheckResult{true, offer, {}};
}

UpdateResult Updater::download_and_install(const std::string& handle, const ProgressEvents& events) {
  Offer offer;
  {
    std::lock_guard lock(mutex_);
    const auto found = offers_.find(handle);
    if (found == offers_.end()) return update_failed("no update was found under this handle: check for updates again");
    if (installing_) return update_failed("an update is already being installed");
    offer = found->second;
    installing_ = true;
  }
  // However the attempt ends, the next one may start.
  struct Done {
    Updater& self;
    ~Done() {
      std::lock_guard lock(self.mutex_);
      self.installing_ = false;
    }
  } done{*this};
  return install_checked(offer, events);
}

UpdateResult Updater::install_checked(const Offer& offer, const ProgressEvents& events) {
  const InstallPlace place = install_place_of(config_.program);
  if (!place.per_user) {
    return update_failed("this installation is managed by the system's package manager: install the new package instead");
  }
  const KeyParse key = parse_public_key(config_.public_key);
  if (!key.key) return update_failed("this build has no usable update key (" + key.error + "), so no package can be trusted");

  DownloadedFile package(download_file(place.root));
  DownloadEvents download_events;
  download_events.start = events.start;
  download_events.chunk = events.progress;
  const DownloadResult downloaded =
      download_to_file(offer.release.url, package.path(), download_events, std::chrono::seconds(20), config_.stall_timeout);
  if (!downloaded.ok) return update_failed(downloaded.error + "; nothing was installed");
  if (events.finish) events.finish();

  // Nothing of the package is opened before its signature holds.
  const Verification verified = verify_file(*key.key, offer.release.signature, package.path());
  if (!verified.ok) return update_failed("the package was refused: " + verified.error + "; nothing was installed");

  const InstallResult installed = install_package(place.root, package.path());
  if (!installed.ok) return update_failed(installed.error + "; the current version is unchanged");
  return UpdateResult{true, {}};
}

}  // namespace corvane::update
