#pragma once

// The real service binary on a database of its own, for the tests that talk to it over HTTP.
// Needs CORVANE_SERVICE_BINARY defined by the test target.

#include <httplib.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "storage/storage.hpp"
#include "test_support.hpp"

namespace corvane::service::testing_support {

class RunningService {
 public:
  explicit RunningService(Backend backend, Environment extra = {}) {
    database_ = database_for(backend, dir_.path());
    env_ = {{"CORVANE_SERVICE_DATABASE", database_}, {"CORVANE_SERVICE_PORT", "0"},
            {"CORVANE_SERVICE_MANIFESTS", (dir_.path() / "manifests").string()}};
    for (auto& [k, v] : extra) env_[k] = v;
    start();
  }

  void start() {
    process_.reset();
    process_.emplace(ServiceProcess::Options{
        .binary = CORVANE_SERVICE_BINARY, .env = env_, .folder = dir_.path(), .stdout_path = dir_.path() / "access.log"});
  }
  std::string access_log() const { return read_file(dir_.path() / "access.log"); }
  const std::string& database() const { return database_; }

  httplib::Client client() const {
    httplib::Client c("127.0.0.1", process_->port());
    c.set_read_timeout(30, 0);
    return c;
  }

  CommandResult admin(std::vector<std::string> args) const {
    args.insert(args.begin(), CORVANE_SERVICE_BINARY);
    return run_command(args, env_, dir_.path());
  }

  // Registers the callsign, approves it with the admin command and gives its key.
  std::string approved_key(const std::string& callsign) {
    auto c = client();
    const nlohmann::ordered_json form = {{"callsign", callsign}, {"cracCertificate", "A1234"}, {"qth", "江苏南京"}, {"repeater", "YSF-46004"}};
    const auto res = c.Post("/api/profiles/register", form.dump(), "application/json");
    if (!res || res->status != 200) throw std::runtime_error("registration failed");
    const auto file = dir_.path() / ("key-" + callsign + ".json");
    const auto approved = admin({"registrations", "approve", callsign, "--out", file.string()});
    if (approved.exit_code != 0) throw std::runtime_error("approve failed: " + approved.err);
    return nlohmann::ordered_json::parse(read_file(file))["key"].get<std::string>();
  }

  // The stored data, read the way the service reads it.
  Storage storage() const { return Storage(open_driver(database_, 1)); }
  const std::filesystem::path& folder() const { return dir_.path(); }
  ServiceProcess& process() { return *process_; }

 private:
  TempDir dir_;
  std::string database_;
  Environment env_;
  std::optional<ServiceProcess> process_;
};

}  // namespace corvane::service::testing_support
