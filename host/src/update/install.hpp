#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace corvane::update {

// Present at the top of a per-user tree (the .tar.gz package) and absent from the system package:
// only a tree that carries it is ever replaced by an update.
inline constexpr const char* kUserInstallMarker = ".corvane-user-install";

// Where the running program belongs. An installed tree has the program in bin/ and the web root
// in share/corvane/dist.
struct InstallPlace {
  std::filesystem::path root;  // the tree's top folder
  bool per_user = false;       // the marker is there and the tree and its folder can be written
};

InstallPlace install_place_of(const std::filesystem::path& program);

// root/bin/corvane
std::filesystem::path program_in(const std::filesystem::path& root);

// The siblings of a tree: the new version while it is unpacked, the previous version kept for one
// rollback, and the package while it downloads.
std::filesystem::path staging_folder(const std::filesystem::path& root);
std::filesystem::path previous_folder(const std::filesystem::path& root);
std::filesystem::path download_file(const std::filesystem::path& root);

struct InstallResult {
  bool ok = false;
  std::string error;
  // The replaced tree is kept as the previous version, so the install can be undone.
  bool previous_kept = false;
};

// Called at each step ("entry" per unpacked archive entry, "unpacked", "swapped"): tests stop the
// install there to show that every point leaves a startable program.
using InstallStep = std::function<void(std::string_view step)>;

// Unpacks the (already verified) .tar.gz into the staging folder, checks that it holds a per-user
// tree with the program, then exchanges it with the tree in one atomic rename and keeps the old
// tree as the previous version. Until the exchange the installed tree is not touched at all.
InstallResult install_package(const std::filesystem::path& root, const std::filesystem::path& package,
                              const InstallStep& step = {});

// The same from an open package file, read from its start: the descriptor whose bytes were verified,
// so that no name is opened a second time between the check and the unpacking.
InstallResult install_package_fd(const std::filesystem::path& root, int package_fd, const InstallStep& step = {});

// Puts the previous version back in place (and keeps the replaced one as previous).
InstallResult roll_back(const std::filesystem::path& root);

}  // namespace corvane::update
