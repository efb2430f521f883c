/*
 * Replaces the program's tree with the contents of a .tar.gz package, or swaps the kept older tree
 * back in. The package is unpacked with libarchive into a folder beside the tree, each path being
 * reduced to plain components and each file synced as it is written. Once the unpacked tree shows
 * the program and the marker, one rename exchanges the two folders, and the old tree moves on to
 * the name that a rollback looks for. The steps share no state beyond the folder names derived
 * from the root, so an unfinished attempt is found and cleared by the next one. Whether the
 * package is genuine is not checked here; that must be settled before the call.
 */
#include "update/install.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace corvane::update {

namespace fs = std::filesystem;

namespace {

// Limits against an archive that unpacks to far more than a program tree.
constexpr std::size_t kMaxEntries = 100000;
// Counted over the bytes that really come out of all entries together, not over the sizes their
// headers claim.
constexpr std::uint64_t kMaxUnpackedBytes = 4ull * 1024 * 1024 * 1024;

InstallResult install_failed(std::string text) { return InstallResult{false, std::move(text)}; }

// Reads errno, so it must be called before any further call that could change it.
std::string system_error(const std::string& what) { return what + ": " + std::strerror(errno); }

struct ArchiveCloser {
  void operator()(archive* a) const { archive_read_free(a); }
};

// The entry's path below the archive's one top folder, in plain components; nothing when it is
// absolute, climbs with "..", or lies outside that top folder.
std::optional<std::vector<std::string>> relative_parts(std::string_view name, std::optional<std::string>& top) {
  // An entry without a name arrives here as an empty string and is refused as well.
  if (name.empty() || name.front() == '/') return std::nullopt;
  std::vector<std::string> parts;
  while (!name.empty()) {
    const std::size_t slash = name.find('/');
    const std::string_view part = name.substr(0, slash);
    if (part == "..") return std::nullopt;
    // Doubled slashes and "." are dropped, so "top//./bin" gives "top" and "bin".
    if (!part.empty() && part != ".") parts.emplace_back(part);
    if (slash == std::string_view::npos) break;
    name.remove_prefix(slash + 1);
  }
  if (parts.empty()) return parts;  // "./" itself
  // The first entry with a real component fixes the top folder for the whole archive. With
  // "pkg/bin/corvane" first, top becomes "pkg" and the result is "bin", "corvane"; a later
  // "other/file" is then refused.
  if (!top) top = parts.front();
  if (parts.front() != *top) return std::nullopt;
  parts.erase(parts.begin());
  return parts;
}

// Writes the current entry's data to a new file. The count in unpacked belongs to the caller and
// runs on from entry to entry, so the size limit holds for the package as a whole. A file left
// half written by a failure is not removed here; install_package_fd removes the entire staging
// folder.
InstallResult write_entry_data(archive* a, const fs::path& target, mode_t mode, std::uint64_t& unpacked) {
  // O_EXCL makes a second entry with the same path fail instead of overwriting the first. The
  // process's umask can still take bits away from the mode.
  const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return install_failed(system_error("cannot create " + target.string()));
  const void* block = nullptr;
  size_t size = 0;
  la_int64_t offset = 0;
  InstallResult result{true, {}};
  while (true) {
    const int r = archive_read_data_block(a, &block, &size, &offset);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK) {
      result = install_failed(std::string("the package is damaged: ") + archive_error_string(a));
      break;
    }
    // Added before the block is written, so the block that crosses the limit does not reach the
    // disk.
    unpacked += size;
    if (unpacked > kMaxUnpackedBytes) {
      result = install_failed("the package unpacks to more than the allowed size");
      break;
    }
    // Blocks of a sparse file come with their own offsets; seeking to them leaves the gaps as
    // holes.
    if (::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
      result = install_failed(system_error("cannot write " + target.string()));
      break;
    }
    const char* p = static_cast<const char*>(block);
    std::size_t left = size;
    while (left > 0) {
      const ssize_t n = ::write(fd, p, left);
      // A signal before anything was written is no failure: the same bytes are tried again. A
      // short write moves p forward and goes round for the rest.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      p += n;
      left -= static_cast<std::size_t>(n);
    }
    if (left > 0) {
      result = install_failed(system_error("cannot write " + target.string()));
      break;
    }
  }
  // The data must be on disk before the exchange makes this tree the installed one, or a power cut
  // could leave the new name with empty files.
  if (result.ok && ::fsync(fd) != 0) result = install_failed(system_error("cannot write " + target.string()));
  ::close(fd);
  return result;
}

// Only folders and regular files, under fresh names, never group- or world-writable (the web root
// is refused when others could change it) and never set-id. Links and devices are refused, so no
// entry can lead a later one out of the folder.
InstallResult unpack(int package_fd, const fs::path& into, const InstallStep& step) {
  // The reader is freed on every return below; the package's descriptor stays open and remains the
  // caller's.
  std::unique_ptr<archive, ArchiveCloser> a(archive_read_new());
  if (!a) return install_failed("the unpacker could not be started");
  archive_read_support_filter_gzip(a.get());
  archive_read_support_format_tar(a.get());
  archive_read_support_format_gnutar(a.get());
  // The descriptor may have been read before, and libarchive starts at its current offset.
  if (::lseek(package_fd, 0, SEEK_SET) != 0) return install_failed(system_error("the package cannot be read"));
  if (archive_read_open_fd(a.get(), package_fd, 1 << 16) != ARCHIVE_OK) {
    return install_failed(std::string("the package cannot be opened: ") + archive_error_string(a.get()));
  }
  std::error_code ec;
  // create_directory returns false for a folder that already exists, so the unpacking starts in an
  // empty one or not at all.
  if (!fs::create_directory(into, ec) || ec) return install_failed("cannot create " + into.string());
  std::optional<std::string> top;
  std::size_t entries = 0;
  std::uint64_t unpacked = 0;
  archive_entry* entry = nullptr;
  while (true) {
    const int r = archive_read_next_header(a.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK) return install_failed(std::string("the package is damaged: ") + archive_error_string(a.get()));
    if (++entries > kMaxEntries) return install_failed("the package has too many entries");
    const char* name = archive_entry_pathname(entry);
    const auto parts = relative_parts(name == nullptr ? "" : name, top);
    if (!parts) return install_failed("the package names a path outside its folder: " + std::string(name == nullptr ? "" : name));
    fs::path target = into;
    for (const auto& part : *parts) target /= part;
    // The mask takes away write access for others and the set-id bits, and the owner can then read
    // and write in any case: 04777 becomes 0755, and 0444 becomes 0644.
    const mode_t mode = static_cast<mode_t>(archive_entry_perm(entry) & 0755) | S_IRUSR | S_IWUSR;
    // Tested before the type, since a hard link entry can also carry the type of a regular file.
    // The name is not null here: a null one was refused with the path above.
    if (archive_entry_hardlink(entry) != nullptr) return install_failed("the package holds a link: " + std::string(name));
    switch (archive_entry_filetype(entry)) {
      case AE_IFDIR:
        // The top folder's own entry stands for the staging folder, which exists already.
        if (parts->empty()) break;
        // Archives need not list a folder's parents before it.
        fs::create_directories(target.parent_path(), ec);
        if (ec) return install_failed("cannot create " + target.parent_path().string());
        // The folder may have been made already as the parent of an earlier entry, so EEXIST is
        // accepted and its mode stays as it was. The owner's execute bit is added because files
        // could not be created inside without it.
        if (::mkdir(target.c_str(), mode | S_IXUSR) != 0 && errno != EEXIST) return install_failed(system_error("cannot create " + target.string()));
        break;
      case AE_IFREG: {
        // With no parts left, the target would be the staging folder itself.
        if (parts->empty()) return install_failed("the package holds a file outside its folder");
        fs::create_directories(target.parent_path(), ec);
        if (ec) return install_failed("cannot create " + target.parent_path().string());
        if (auto written = write_entry_data(a.get(), target, mode, unpacked); !written.ok) return written;
        break;
      }
      default:
        return install_failed("the package holds something other than files and folders: " + std::string(name));
    }
    if (step) step("entry");
  }
  if (entries == 0) return install_failed("the package is empty");
  return {true, {}};
}

// Follows symbolic links and looks at the owner's execute bit alone.
bool is_executable_file(const fs::path& file) {
  struct stat st {};
  return ::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR) != 0;
}

// Exchanges two folders in one step: at every moment each name holds a whole tree.
bool exchange(const fs::path& a, const fs::path& b) {
  // Both folders must exist and lie on the same file system; otherwise the call fails and neither
  // is changed.
  return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
}

// Makes the names in the folder durable, such as those changed by a rename. It covers this one
// folder and not those below it, and a failure is passed over.
void sync_folder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

// The same parent folder keeps the names within reach of a rename, which cannot cross file
// systems: "/opt/corvane" with ".new" gives "/opt/corvane.new".
fs::path sibling(const fs::path& root, const char* suffix) {
  return root.parent_path() / (root.filename().string() + suffix);
}

}  // namespace

fs::path program_in(const fs::path& root) { return root / "bin" / "corvane"; }
fs::path staging_folder(const fs::path& root) { return sibling(root, ".new"); }
fs::path previous_folder(const fs::path& root) { return sibling(root, ".previous"); }
fs::path download_file(const fs::path& root) { return sibling(root, ".download.tar.gz"); }

InstallPlace install_place_of(const fs::path& program) {
  InstallPlace place;
  const fs::path folder = program.parent_path();
  place.root = folder.filename() == "bin" ? folder.parent_path() : folder;
  std::error_code ec;
  // The parent must be writable too, because the staging folder, the previous version and the
  // download are created next to the tree. A program outside "bin" gets its own folder as root and
  // does not count as per-user.
  place.per_user = folder.filename() == "bin" && fs::is_regular_file(place.root / kUserInstallMarker, ec) &&
                   ::access(place.root.c_str(), W_OK) == 0 && ::access(place.root.parent_path().c_str(), W_OK) == 0;
  return place;
}

InstallResult install_package(const fs::path& root, const fs::path& package, const InstallStep& step) {
  const int fd = ::open(package.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return install_failed(system_error("the package cannot be opened"));
  InstallResult result = install_package_fd(root, fd, step);
  ::close(fd);
  return result;
}

InstallResult install_package_fd(const fs::path& root, int package_fd, const InstallStep& step) {
  std::error_code ec;
  // Checked before anything is created or removed, so a refused root leaves the disk as it was.
  if (!is_executable_file(program_in(root)) || !fs::is_regular_file(root / kUserInstallMarker, ec)) {
    return install_failed("the program's folder is not a per-user installation");
  }
  const fs::path staging = staging_folder(root);
  // Left by an attempt that was cut short; never the running tree.
  fs::remove_all(staging, ec);
  if (ec) return install_failed("cannot remove the unfinished update in " + staging.string());
  if (auto unpacked = unpack(package_fd, staging, step); !unpacked.ok) {
    fs::remove_all(staging, ec);
    return unpacked;
  }
  // A sound archive can still hold something else. The exchange must not happen without a
  // startable program, nor without the marker, since the next update would then refuse this tree.
  if (!is_executable_file(program_in(staging)) || !fs::is_regular_file(staging / kUserInstallMarker, ec)) {
    fs::remove_all(staging, ec);
    return install_failed("the package does not hold a per-user installation of the program");
  }
  sync_folder(staging);
  if (step) step("unpacked");
  if (!exchange(staging, root)) {
    // The text is built first because remove_all may overwrite errno.
    const std::string why = system_error("the new version could not be put in place");
    fs::remove_all(staging, ec);
    return install_failed(why);
  }
  sync_folder(root.parent_path());
  if (step) step("swapped");
  // The staging name now holds the old tree: it becomes the one version kept for a rollback.
  const fs::path previous = previous_folder(root);
  // A rename cannot replace a folder that has contents, so the older copy has to go first. If it
  // cannot be removed, the replaced tree stays under the staging name until the next install
  // clears it.
  fs::remove_all(previous, ec);
  const bool kept = !ec && ::rename(staging.c_str(), previous.c_str()) == 0;
  if (!kept) {
    // The new version is in place all the same; only the rollback copy is missing.
    std::fprintf(stderr, "Corvane: the previous version could not be kept in %s\n", previous.c_str());
  }
  sync_folder(root.parent_path());
  return {true, {}, kept};
}

// Because the two trees are exchanged, a second call brings back the version that the first one
// took out. Without a startable program in the previous folder nothing is changed.
InstallResult roll_back(const fs::path& root) {
  const fs::path previous = previous_folder(root);
  if (!is_executable_file(program_in(previous))) return install_failed("there is no previous version to go back to");
  if (!exchange(previous, root)) return install_failed(system_error("the previous version could not be put back"));
  sync_folder(root.parent_path());
  return {true, {}};
}

}  // namespace corvane::update
