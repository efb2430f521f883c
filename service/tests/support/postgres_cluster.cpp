/*
 * Creates and runs a private PostgreSQL server: it finds the installed tools, fills a data folder
 * with initdb, then starts the server with pg_ctl and stops it on destruction. The commands pass
 * through as_owner, which switches user under root, and then run_command. Data, log and socket
 * share one temporary folder, from which url() builds the addresses.
 */
#include "support/postgres_cluster.hpp"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <pqxx/pqxx>
#include <stdexcept>

#include "support/process.hpp"

namespace corvane::service::testing_support {
namespace {

namespace fs = std::filesystem;
constexpr const char* kPort = "5432";
constexpr const char* kUser = "corvane";

}  // namespace

fs::path PostgresCluster::binaries() {
  std::error_code ec;
  std::vector<fs::path> found;
  for (auto it = fs::directory_iterator("/usr/lib/postgresql", ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    if (fs::exists(it->path() / "bin" / "initdb") && fs::exists(it->path() / "bin" / "pg_ctl")) {
      found.push_back(it->path() / "bin");
    }
  }
  if (found.empty()) return {};
  // The newest version installed.
  std::sort(found.begin(), found.end(), [](const fs::path& a, const fs::path& b) {
    // The folder above bin names the version, compared as a number: 9 sorts before 16, while as
    // text "9" would come last and win.
    return std::stoi(a.parent_path().filename().string()) < std::stoi(b.parent_path().filename().string());
  });
  return found.back();
}

std::vector<std::string> PostgresCluster::as_owner(std::vector<std::string> argv) const {
  if (geteuid() != 0) return argv;
  // runuser needs its full path because execve does not search PATH, and "--" keeps it from taking
  // the command's options, such as -D, as its own.
  argv.insert(argv.begin(), {"/usr/sbin/runuser", "-u", "postgres", "--"});
  return argv;
}

PostgresCluster::PostgresCluster(Options options) : bin_(binaries()) {
  if (bin_.empty()) throw std::runtime_error("PostgreSQL binaries not found under /usr/lib/postgresql");
  if (geteuid() == 0) {
    const passwd* pg = getpwnam("postgres");
    if (!pg) throw std::runtime_error("running as root and there is no postgres user to run the server");
    // mkdtemp opens the folder to its creator alone, so postgres could not write there otherwise.
    if (chown(dir_.path().c_str(), pg->pw_uid, pg->pw_gid) != 0) throw std::runtime_error("cannot chown the cluster folder");
  }
  const std::string data = (dir_.path() / "data").string();
  const Environment env = {{"LANG", "C"}, {"LC_ALL", "C"}};
  std::vector<std::string> init_argv = {(bin_ / "initdb").string(), "-D", data, "-U", kUser, "-A", "trust", "-E",
                                        "UTF8", "--no-sync"};
  if (options.language_collation) {
    // en_US.UTF-8 may not be installed; ICU's en-US collates the same way for these texts
    // (control characters such as DEL are ignored), and C.UTF-8 always exists.
    init_argv.insert(init_argv.end(), {"--locale=C.UTF-8", "--locale-provider=icu", "--icu-locale=en-US"});
  } else {
    init_argv.push_back("--locale=C");
  }
  auto init = run_command(as_owner(init_argv), env, dir_.path());
  if (init.exit_code != 0) throw std::runtime_error("initdb failed: " + init.out + init.err);
  // With no TCP address and a socket folder per cluster, several clusters can use port 5432
  // without a clash.
  std::string server_options = "-c listen_addresses='' -k " + dir_.path().string() + " -p " + kPort +
                               " -c max_connections=300 -c shared_buffers=64MB";
  if (!options.durable) server_options += " -c fsync=off -c synchronous_commit=off -c full_page_writes=off";
  // -w waits until the server accepts connections. -l sends the server's output to a file; if it
  // held run_command's pipes instead, run_command would keep reading until its limit.
  auto start = run_command(as_owner({(bin_ / "pg_ctl").string(), "-D", data, "-l", (dir_.path() / "log").string(),
                                     "-o", server_options, "-w", "-t", "60", "start"}),
                           env, dir_.path());
  if (start.exit_code != 0) throw std::runtime_error("pg_ctl start failed: " + start.out + start.err);
  running_ = true;
}

PostgresCluster::~PostgresCluster() {
  if (!running_) return;
  // Immediate mode skips the orderly shutdown, as the data is not kept: dir_ is destroyed after
  // this body and removes the folder.
  run_command(as_owner({(bin_ / "pg_ctl").string(), "-D", (dir_.path() / "data").string(), "-m", "immediate", "-w",
                        "stop"}),
              {{"LANG", "C"}}, dir_.path());
}

std::string PostgresCluster::url(const std::string& database) const {
  return "postgresql://" + std::string(kUser) + "@/" + database + "?host=" + dir_.path().string() + "&port=" + kPort;
}

pid_t PostgresCluster::postmaster_pid() const {
  const std::string first_line = [&] {
    std::ifstream in(dir_.path() / "data" / "postmaster.pid");
    std::string line;
    std::getline(in, line);
    return line;
  }();
  return first_line.empty() ? -1 : static_cast<pid_t>(std::stol(first_line));
}

std::string PostgresCluster::create_database(const std::string& name) {
  pqxx::connection c(url("postgres"));
  // CREATE DATABASE cannot run inside a transaction block, hence nontransaction.
  pqxx::nontransaction tx(c);
  tx.exec("CREATE DATABASE " + tx.quote_name(name));
  return url(name);
}

}  // namespace corvane::service::testing_support
