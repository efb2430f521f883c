/*
 * Puts a newly installed version on trial at its first start and swaps the previous one back if it
 * does not confirm. The shared state is one marker file beside the install folder: a start reads
 * it and acts on it under TrialLock, a confirmed start deletes it, and a separate watcher process
 * acts when the new program ends early. The marker goes from Installed to Trying, and is then
 * removed or becomes RolledBack, which the previous version reports once. The decide functions
 * only compute a step from the marker, folder identities and running version; other functions
 * carry it out.
 */
#include "update/trial.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "update/install.hpp"
#include "update/release.hpp"

extern char** environ;

namespace corvane::update {

namespace fs = std::filesystem;

namespace {

// Written into every marker, so that a file of another kind under the name is never taken for one.
constexpr const char* kMarkerKind = "corvane-update-trial";
// A marker is a few hundred bytes; anything much larger is not one.
constexpr std::size_t kMarkerCap = 4096;
// How often the watcher looks at the marker while the new program runs.
constexpr std::chrono::milliseconds kWatchInterval{200};

const char* state_name(TrialState state) {
  switch (state) {
    case TrialState::Installed: return "installed";
    case TrialState::Trying: return "trying";
    case TrialState::RolledBack: return "rolledBack";
  }
  return "";
}

// Compares against state_name, so the spelling lives in one place. A new state must also join this
// list, or its own markers will read back as having no known state.
std::optional<TrialState> state_of(std::string_view name) {
  for (const TrialState s : {TrialState::Installed, TrialState::Trying, TrialState::RolledBack}) {
    if (name == state_name(s)) return s;
  }
  return std::nullopt;
}

nlohmann::json id_json(const FolderId& id) { return {{"device", id.device}, {"inode", id.inode}}; }

// The JSON parser stores only whole numbers without a minus sign as unsigned, so -1, 3.0 and "3"
// are all turned away, and so is the null passed in for a missing key.
std::optional<FolderId> id_of(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  const auto device = value.find("device");
  const auto inode = value.find("inode");
  if (device == value.end() || inode == value.end() || !device->is_number_unsigned() || !inode->is_number_unsigned()) {
    return std::nullopt;
  }
  return FolderId{device->get<std::uint64_t>(), inode->get<std::uint64_t>()};
}

// Present but without a marker: a start discards such a file, while a default MarkerRead (absent)
// makes it do nothing.
MarkerRead unusable(std::string why) { return MarkerRead{true, std::nullopt, std::move(why)}; }

// Reads errno, so it must run before another system call, close included, can overwrite the code
// of the failure being reported.
std::string system_error(const std::string& what) { return what + ": " + std::strerror(errno); }

// Appends to the folder's own name: /opt/corvane gives /opt/corvane.update-trial. The root must
// come without a trailing slash, since its filename would then be empty and the result would lie
// inside the folder.
fs::path sibling(const fs::path& root, const char* suffix) {
  return root.parent_path() / (root.filename().string() + suffix);
}

// A rename or unlink survives a power loss only once the directory itself is flushed; syncing the
// file does not cover its entry. Failure is not reported, as the change is already visible to
// other processes.
void sync_folder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

// A marker that is already gone counts as removed, because the wanted end state is reached.
bool remove_marker(const fs::path& root) {
  const fs::path file = trial_marker_file(root);
  const bool removed = ::unlink(file.c_str()) == 0 || errno == ENOENT;
  sync_folder(root.parent_path());
  return removed;
}

TrialDecision decided(TrialStep step, std::string reason) { return TrialDecision{step, std::move(reason)}; }

// Checks that hold for every marker, whoever reads it.
std::string marker_refusal(const TrialMarker& m) {
  if (!is_newer(m.version, m.previous_version)) {
    return "the update marker names version " + m.version + " as the successor of " + m.previous_version +
           ", which it is not";
  }
  return {};
}

// An empty optional never equals a FolderId, so a missing folder fails the comparison and nothing
// gets swapped.
bool on_trial(const TrialMarker& m, const TrialFolders& f) {
  return f.root == m.tree && f.previous == m.previous_tree;
}

// The identities travel with the trees when their names are exchanged. With tree 20 and previous
// tree 10, root is 20 and previous is 10 on trial; after the rollback root is 10 and previous is
// 20, while the marker's two fields stay as they were.
bool undone(const TrialMarker& m, const TrialFolders& f) {
  return f.root == m.previous_tree && f.previous == m.tree;
}

std::string trial_text(const TrialMarker& m) { return "the update from " + m.previous_version + " to " + m.version; }

}  // namespace

// lstat does not follow links, so a symbolic link in the folder's place gives nothing, even when
// it leads to a real folder.
std::optional<FolderId> folder_id(const fs::path& folder) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return FolderId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

fs::path trial_marker_file(const fs::path& root) { return sibling(root, ".update-trial"); }

std::string trial_marker_json(const TrialMarker& m) {
  const nlohmann::ordered_json value = {
      {"kind", kMarkerKind},
      {"state", state_name(m.state)},
      {"version", m.version},
      {"previousVersion", m.previous_version},
      {"tree", id_json(m.tree)},
      {"previousTree", id_json(m.previous_tree)},
  };
  return value.dump();
}

// Accepts a marker only when every field is present and of the right type, so the code that acts
// on it needs no further checks of form. Whether the versions and folders make sense is judged
// later, by marker_refusal and the decide functions.
MarkerRead parse_trial_marker(std::string_view text) {
  if (text.size() > kMarkerCap) return unusable("the update marker is too large to be one");
  // With exceptions turned off, bad input gives a discarded value instead of a throw. The object
  // check must come before the lookups below, since value() throws on anything but an object.
  const auto value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return unusable("the update marker is not readable JSON");
  const auto kind = value.find("kind");
  if (kind == value.end() || *kind != kMarkerKind) return unusable("the file in the update marker's place is not an update marker");
  const auto text_of = [&](const char* name) -> std::optional<std::string> {
    const auto found = value.find(name);
    if (found == value.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
  };
  const auto state = text_of("state");
  const auto version = text_of("version");
  const auto previous = text_of("previousVersion");
  const auto tree = id_of(value.value("tree", nlohmann::json()));
  const auto previous_tree = id_of(value.value("previousTree", nlohmann::json()));
  if (!state || !state_of(*state)) return unusable("the update marker has no known state");
  if (!version || !previous) return unusable("the update marker does not name both versions");
  if (!tree || !previous_tree) return unusable("the update marker does not name both folders");
  return MarkerRead{true, TrialMarker{*state_of(*state), *version, *previous, *tree, *previous_tree}, {}};
}

MarkerRead read_trial_marker(const fs::path& file) {
  // O_NOFOLLOW makes a symbolic link fail to open, and O_NONBLOCK keeps a FIFO under this name
  // from blocking the program's start; the fstat below then refuses whatever is not a regular
  // file.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    // Only a missing file means that there is no trial. Other failures, such as denied permission,
    // are reported as a present but unusable marker.
    if (errno == ENOENT) return MarkerRead{};
    return unusable(system_error("the update marker cannot be read"));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return unusable("the update marker is not a plain file");
  }
  // One byte more than the cap: a larger file fills all 4097 bytes and is refused by its size in
  // parse_trial_marker, while a file of exactly 4096 still passes that check.
  std::string text(kMarkerCap + 1, '\0');
  std::size_t have = 0;
  while (have < text.size()) {
    const ssize_t n = ::read(fd, text.data() + have, text.size() - have);
    if (n < 0 && errno == EINTR) continue;
    // A read error ends the loop just as the end of the file does; an object cut short lacks its
    // closing brace and is refused by the parser.
    if (n <= 0) break;
    have += static_cast<std::size_t>(n);
  }
  ::close(fd);
  text.resize(have);
  return parse_trial_marker(text);
}

bool write_trial_marker(const fs::path& file, const TrialMarker& marker, std::string& error) {
  const fs::path fresh = file.parent_path() / ("." + file.filename().string() + "." + std::to_string(::getpid()));
  ::unlink(fresh.c_str());
  // The name carries this process's id, and the unlink above clears a leftover from an earlier
  // process with the same id. O_EXCL then guarantees a new file, not one that something else has
  // put there.
  const int fd = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = system_error("cannot write " + fresh.string());
    return false;
  }
  const std::string text = trial_marker_json(marker) + "\n";
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  // The contents must be on disk before the rename, or a crash could leave the marker's name
  // pointing at an empty or partial file.
  const bool written = done == text.size() && ::fsync(fd) == 0;
  if (!written) error = system_error("cannot write " + fresh.string());
  ::close(fd);
  if (!written || ::rename(fresh.c_str(), file.c_str()) != 0) {
    if (written) error = system_error("cannot put the update marker in place");
    ::unlink(fresh.c_str());
    return false;
  }
  sync_folder(file.parent_path());
  return true;
}

// Touches no files, so the caller must gather the marker and the folder identities under the same
// lock that covers the step it then takes. The checks run from the marker itself to the folders
// and then to the running version, so a marker that does not fit the trees is discarded whichever
// version is running.
TrialDecision decide_at_start(const MarkerRead& read, const TrialFolders& folders, std::string_view running_version,
                              bool can_confirm) {
  if (!read.present) return {};
  if (!read.marker) return decided(TrialStep::Discard, read.error);
  const TrialMarker& m = *read.marker;
  if (const std::string refusal = marker_refusal(m); !refusal.empty()) return decided(TrialStep::Discard, refusal);
  switch (m.state) {
    case TrialState::Installed:
    case TrialState::Trying:
      if (!on_trial(m, folders)) {
        return decided(TrialStep::Discard, "the update marker names other folders than those in place; nothing is swapped");
      }
      // Another version started from elsewhere (the kept copy by hand): not its trial to judge.
      if (running_version != m.version) {
        return decided(TrialStep::Nothing, "version " + std::string(running_version) + " leaves " + trial_text(m) + " on trial");
      }
      // A marker still at Trying means that an earlier start began the trial and never removed it.
      // This comes before the can_confirm test, so a start without a window rolls back too.
      if (m.state == TrialState::Trying) {
        return decided(TrialStep::RollBack, "version " + m.version + " did not confirm a healthy start last time");
      }
      if (!can_confirm) return decided(TrialStep::Nothing, "without a window the trial of version " + m.version + " waits");
      return decided(TrialStep::BeginTrial, "version " + m.version + " starts on trial");
    case TrialState::RolledBack:
      if (!undone(m, folders)) {
        return decided(TrialStep::Discard, "the update marker names other folders than those in place; nothing is swapped");
      }
      if (running_version != m.previous_version) {
        return decided(TrialStep::Nothing, "version " + std::string(running_version) + " is not the one put back");
      }
      return decided(TrialStep::Announce, trial_text(m) + " was undone");
  }
  return {};
}

// Installed leads to a rollback as well as Trying: the new program may have ended before it
// reached check_at_start and could mark itself. The running version must be the previous one,
// because the watcher runs that version's code.
TrialDecision decide_after_exit(const MarkerRead& read, const TrialFolders& folders, std::string_view running_version) {
  // The confirmed trial removed its marker; anything else the watcher cannot read is left to the next start.
  if (!read.marker) return {};
  const TrialMarker& m = *read.marker;
  if (m.state == TrialState::RolledBack || !marker_refusal(m).empty()) return {};
  if (!on_trial(m, folders) || running_version != m.previous_version) return {};
  return decided(TrialStep::RollBack, "version " + m.version + " ended before it confirmed a healthy start");
}

// Locks the parent folder itself, so no lock file is needed, and blocks until the other holder is
// done. flock belongs to this one open descriptor: sync_folder may open and close the same folder
// meanwhile without releasing it. If opening or locking fails, held() is false.
TrialLock::TrialLock(const fs::path& root) {
  fd_ = ::open(root.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) return;
  while (::flock(fd_, LOCK_EX) != 0) {
    if (errno != EINTR) {
      ::close(fd_);
      fd_ = -1;
      return;
    }
  }
}

TrialLock::~TrialLock() {
  if (fd_ >= 0) ::close(fd_);
}

// Call it after the swap: it records the identities found under the two names at this moment, and
// gives nothing if either folder is missing.
std::optional<TrialMarker> installed_marker(const fs::path& root, std::string version, std::string previous_version) {
  const auto tree = folder_id(root);
  const auto previous = folder_id(previous_folder(root));
  if (!tree || !previous) return std::nullopt;
  return TrialMarker{TrialState::Installed, std::move(version), std::move(previous_version), *tree, *previous};
}

RollBackResult roll_back_trial(const fs::path& root, const TrialMarker& marker) {
  const TrialFolders now{folder_id(root), folder_id(previous_folder(root))};
  if (!on_trial(marker, now)) return {false, "the folders are no longer those of " + trial_text(marker)};
  const InstallResult back = roll_back(root);
  if (!back.ok) return {false, back.error};
  // Only the state changes, which is what undone relies on. If the write below fails, the old
  // marker still names the trees in their trial order, so the next start finds them exchanged,
  // discards the marker and does not swap again.
  TrialMarker done = marker;
  done.state = TrialState::RolledBack;
  std::string error;
  // The swap stands either way; only the notice at the next start would be missing.
  if (!write_trial_marker(trial_marker_file(root), done, error)) {
    std::fprintf(stderr, "Corvane: the previous version is back, but %s\n", error.c_str());
  }
  return {true, {}};
}

StartCheck check_at_start(const fs::path& root, std::string_view running_version, bool can_confirm) {
  StartCheck check;
  const fs::path file = trial_marker_file(root);
  // Taken before the marker is read and held until return, so a watcher that is waiting for it
  // sees the outcome of this check, not the marker it was based on.
  TrialLock lock(root);
  const MarkerRead read = read_trial_marker(file);
  if (!read.present) return check;
  const TrialDecision decision =
      decide_at_start(read, TrialFolders{folder_id(root), folder_id(previous_folder(root))}, running_version, can_confirm);
  check.step = decision.step;
  check.message = decision.reason;
  switch (decision.step) {
    case TrialStep::Nothing:
      break;
    case TrialStep::Discard:
      remove_marker(root);
      check.message += "; the update marker was removed";
      break;
    case TrialStep::BeginTrial: {
      // Trying is written to disk before the program goes on, so that a crash at any later point
      // leaves proof of the failed start behind.
      TrialMarker trying = *read.marker;
      trying.state = TrialState::Trying;
      std::string error;
      if (!write_trial_marker(file, trying, error)) {
        // Without the mark a failure could not be told from a first start: no trial, no rollback.
        check.step = TrialStep::Nothing;
        check.message = "the trial of version " + trying.version + " cannot begin: " + error;
        remove_marker(root);
        break;
      }
      check.trial = trying;
      break;
    }
    case TrialStep::RollBack: {
      const RollBackResult back = roll_back_trial(root, *read.marker);
      if (!back.ok) {
        check.step = TrialStep::Nothing;
        check.message += "; the previous version could not be put back: " + back.error;
        break;
      }
      check.message += "; version " + read.marker->previous_version + " is back in place";
      // This process still runs the failed version's code although root now holds the previous
      // tree, so the caller has to start the program there.
      check.start_root_program = true;
      break;
    }
    case TrialStep::Announce:
      // The details are handed over in memory and the marker goes at once, which is why the notice
      // cannot return at a later start.
      check.rolled_back = read.marker;
      remove_marker(root);
      break;
  }
  return check;
}

StartConfirmation::StartConfirmation(fs::path root, const StartCheck& check, std::chrono::seconds limit,
                                     std::chrono::steady_clock::time_point started)
    : root_(std::move(root)), trial_(check.trial), rolled_back_(check.rolled_back), limit_(limit), started_(started) {}

// Both optionals are emptied on first use, so a second call answers with null and "none" whatever
// the first one said.
std::string StartConfirmation::confirm(std::chrono::steady_clock::time_point now) {
  nlohmann::ordered_json reply = {{"rolledBack", nullptr}, {"trial", "none"}};
  if (rolled_back_) {
    reply["rolledBack"] = {{"version", rolled_back_->version}, {"previousVersion", rolled_back_->previous_version}};
    rolled_back_.reset();
  }
  if (trial_) {
    const TrialMarker trial = *trial_;
    trial_.reset();
    // Exactly 60 seconds still counts with the default limit, and 60.5 is late, since the
    // comparison does not round to whole seconds.
    if (now - started_ > limit_) {
      // Left on trial: the next start goes back to the previous version.
      std::fprintf(stderr, "Corvane: version %s confirmed its start after the %llds allowed; the previous version comes back at the next start\n",
                   trial.version.c_str(), static_cast<long long>(limit_.count()));
      reply["trial"] = "late";
    } else {
      TrialLock lock(root_);
      const MarkerRead read = read_trial_marker(trial_marker_file(root_));
      // Equality covers state, versions and both folders, so a marker that another update has
      // since put there is left alone. The lock keeps the watcher from swapping between this read
      // and the removal.
      if (read.marker && *read.marker == trial) remove_marker(root_);
      reply["trial"] = "confirmed";
    }
  }
  return reply.dump();
}

pid_t spawn_trial_watcher(const fs::path& root, pid_t watched) {
  // The running program itself, wherever its file is now: the swap moved it to the kept copy.
  std::string program = "/proc/self/exe";
  std::string argument = kWatchArgument;
  std::string root_text = root.string();
  std::string pid_text = std::to_string(watched);
  char* argv[] = {program.data(), argument.data(), root_text.data(), pid_text.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input and output go to /dev/null, but standard error stays inherited, as the watcher
  // reports its rollback there.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  // Nothing of the window's: a copy of one of its sockets kept alive here would keep its web
  // processes (and the display connections and storage they hold) from noticing that it is gone.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  // It leaves at once and leaves the watcher behind in a session of its own (no zombie for the new
  // program to collect); the session keeps its id, so the watcher can still be stopped.
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return pid;
}

int watch_trial(const fs::path& root, pid_t watched, std::string_view running_version) {
  // A pidfd stays tied to this one process even if its number is reused later, and it becomes
  // readable when the process ends. Where it cannot be opened, ended() falls back to probing the
  // number with signal 0.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, watched, 0));
  const auto ended = [&] {
    if (pidfd < 0) return ::kill(watched, 0) != 0 && errno == ESRCH;
    pollfd p{pidfd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
  };
  const fs::path file = trial_marker_file(root);
  const MarkerRead first = read_trial_marker(file);
  if (!first.marker || first.marker->state == TrialState::RolledBack) return 0;
  const TrialMarker watched_trial = *first.marker;
  while (true) {
    if (ended()) break;
    const MarkerRead now = read_trial_marker(file);
    // Confirmed (the marker is gone) or replaced by another update: nothing left to watch.
    if (!now.marker || now.marker->tree != watched_trial.tree || now.marker->state == TrialState::RolledBack) return 0;
    std::this_thread::sleep_for(kWatchInterval);
  }
  // The marker is read again under the lock: a confirmation just before the exit, or a new start
  // that has already rolled back, must win over what the loop saw last.
  TrialLock lock(root);
  const MarkerRead read = read_trial_marker(file);
  const TrialDecision decision =
      decide_after_exit(read, TrialFolders{folder_id(root), folder_id(previous_folder(root))}, running_version);
  if (decision.step != TrialStep::RollBack) return 0;
  const RollBackResult back = roll_back_trial(root, *read.marker);
  if (!back.ok) {
    std::fprintf(stderr, "Corvane: %s, and the previous version could not be put back: %s\n", decision.reason.c_str(),
                 back.error.c_str());
    return 1;
  }
  std::fprintf(stderr, "Corvane: %s; version %s is back in place\n", decision.reason.c_str(),
               read.marker->previous_version.c_str());
  return 0;
}

std::optional<int> run_as_watcher(int argc, char** argv, std::string_view running_version) {
  if (argc != 4 || std::string_view(argv[1]) != kWatchArgument) return std::nullopt;
  const std::string_view pid_text = argv[3];
  long pid = 0;
  for (const char c : pid_text) {
    // The bound is tested before each digit is added, so the value cannot pass 41943049 and fits a
    // pid_t. Malformed arguments give status 2; only a command line that is not the watcher's
    // gives nothing and lets a normal start go on.
    if (c < '0' || c > '9' || pid > 4194304) return 2;
    pid = pid * 10 + (c - '0');
  }
  if (pid_text.empty() || pid <= 1) return 2;
  // A session of its own: the terminal's Ctrl+C or hang-up for the program does not reach it.
  ::setsid();
  // If this process is 500, setsid made it the leader of group 500 and the child 501 stays in that
  // group. spawn_trial_watcher returns 500, so a signal to -500 reaches the child after its parent
  // has gone.
  const pid_t child = ::fork();
  // The program that started it waits for this process: it never watches itself.
  if (child != 0) return child > 0 ? 0 : 1;
  const int status = watch_trial(fs::path(argv[2]), static_cast<pid_t>(pid), running_version);
  // _Exit skips static destructors and exit handlers, and does not flush the streams, hence the
  // explicit flush first.
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace corvane::update
