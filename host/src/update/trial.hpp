#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::update {

// The first start after an update is a trial: the new program must confirm a healthy start (the
// console has loaded and run its start-up) within this time, or the previous version comes back.
inline constexpr std::chrono::seconds kStartConfirmLimit{60};

// Identifies one folder for as long as it exists, whatever it is called: a marker that names the
// folders by identity cannot be turned against trees that were moved or replaced by hand.
struct FolderId {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FolderId&) const = default;
};

std::optional<FolderId> folder_id(const std::filesystem::path& folder);

enum class TrialState {
  Installed,   // swapped in; the new program has not started yet
  Trying,      // the new program has started and not yet confirmed
  RolledBack,  // the previous version was put back; its next start says so once
};

// Kept beside the install while an update is on trial.
struct TrialMarker {
  TrialState state = TrialState::Installed;
  std::string version;           // the new version
  std::string previous_version;  // the version it replaced
  FolderId tree;                 // the new version's tree
  FolderId previous_tree;        // the previous version's tree
  bool operator==(const TrialMarker&) const = default;
};

// root + ".update-trial"
std::filesystem::path trial_marker_file(const std::filesystem::path& root);

std::string trial_marker_json(const TrialMarker& marker);

struct MarkerRead {
  bool present = false;
  std::optional<TrialMarker> marker;  // nothing when absent or unusable
  std::string error;                  // why a present marker is unusable
};

MarkerRead parse_trial_marker(std::string_view text);
MarkerRead read_trial_marker(const std::filesystem::path& file);

// Written to a fresh file beside it, flushed, then renamed over the marker: a reader sees the old
// marker or the new one, never a part.
bool write_trial_marker(const std::filesystem::path& file, const TrialMarker& marker, std::string& error);

enum class TrialStep {
  Nothing,    // no trial, or one this program has no say in
  BeginTrial, // this is the new version's first start
  RollBack,   // the new version failed its trial: put the previous one back
  Announce,   // this is the previous version, back after a failed trial: say so once
  Discard,    // the marker is unusable or names other trees: remove it, swap nothing
};

struct TrialDecision {
  TrialStep step = TrialStep::Nothing;
  std::string reason;  // for the error output; empty for Nothing without a marker
  bool operator==(const TrialDecision&) const = default;
};

// What the folders look like now.
struct TrialFolders {
  std::optional<FolderId> root;
  std::optional<FolderId> previous;
};

// At a program's start. `can_confirm`: this start has a window whose console could confirm; a start
// without one (serve-only) never begins the trial.
TrialDecision decide_at_start(const MarkerRead& read, const TrialFolders& folders, std::string_view running_version,
                              bool can_confirm);

// In the watcher, once the new program's process has ended. The watcher runs the previous version's
// code, the only code known to start.
TrialDecision decide_after_exit(const MarkerRead& read, const TrialFolders& folders, std::string_view running_version);

// The folder beside the install held locked while a marker is read and acted on, so that the watcher
// and a new start never both swap.
class TrialLock {
 public:
  explicit TrialLock(const std::filesystem::path& root);
  ~TrialLock();
  TrialLock(const TrialLock&) = delete;
  TrialLock& operator=(const TrialLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// The marker for an install that has just swapped `root` in and kept `previous_folder(root)`.
std::optional<TrialMarker> installed_marker(const std::filesystem::path& root, std::string version,
                                            std::string previous_version);

struct RollBackResult {
  bool ok = false;
  std::string error;
};

// Exchanges the trees named by `marker` (checked again) and marks the marker RolledBack. Call under
// a TrialLock.
RollBackResult roll_back_trial(const std::filesystem::path& root, const TrialMarker& marker);

// What the start-up check did.
struct StartCheck {
  TrialStep step = TrialStep::Nothing;
  std::string message;                 // for the error output, when there is something to say
  std::optional<TrialMarker> trial;    // BeginTrial: the marker as it now stands (Trying)
  std::optional<TrialMarker> rolled_back;  // Announce: the failed update that was undone
  bool start_root_program = false;     // RollBack done: the previous program is to be started now
};

StartCheck check_at_start(const std::filesystem::path& root, std::string_view running_version, bool can_confirm);

// The confirmation of a healthy start, and the one-time notice of a rollback, for the console.
class StartConfirmation {
 public:
  StartConfirmation(std::filesystem::path root, const StartCheck& check, std::chrono::seconds limit,
                    std::chrono::steady_clock::time_point started);
  StartConfirmation() = default;

  // {"rolledBack": null | {"version", "previousVersion"}, "trial": "none" | "confirmed" | "late"}.
  // The notice is given once per process; the trial is confirmed the first time only.
  std::string confirm(std::chrono::steady_clock::time_point now);

 private:
  std::filesystem::path root_;
  std::optional<TrialMarker> trial_;
  std::optional<TrialMarker> rolled_back_;
  std::chrono::seconds limit_{kStartConfirmLimit};
  std::chrono::steady_clock::time_point started_{};
};

// The watcher's command line: program, kWatchArgument, root, the process id to watch.
inline constexpr const char* kWatchArgument = "--watch-update-trial";

// Started by the previous version just before it becomes the new one. Returns the watcher's pid
// (already detached: it ends by itself), or -1.
pid_t spawn_trial_watcher(const std::filesystem::path& root, pid_t watched);

// The watcher itself: waits until the process ends or the trial is over; when the process ended
// before the new version confirmed, puts the previous version back. Returns the exit status.
int watch_trial(const std::filesystem::path& root, pid_t watched, std::string_view running_version);

// The program started as the watcher (argv as spawn_trial_watcher gives it): leaves a detached
// watcher behind and returns at once. Nothing when argv is not the watcher's.
std::optional<int> run_as_watcher(int argc, char** argv, std::string_view running_version);

}  // namespace corvane::update
