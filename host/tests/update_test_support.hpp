#pragma once

// What the update tests share: keys and signatures made by Debian's minisign tool, packages written
// with libarchive (hostile ones included), and fake program trees whose program is a shell script
// that says which version it is.

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "test_support.hpp"
#include "update/install.hpp"

extern char** environ;

namespace corvane::testing_support {

// Standard Base64 with padding, for the forms in which release tools hand keys and signatures on.
inline std::string encode_base64(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], kAlphabet[v & 63]};
  }
  if (i + 1 == bytes.size()) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == bytes.size()) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], '='};
  }
  return out;
}

struct RunResult {
  int status = -1;  // exit status, or -1 when it did not exit normally
  std::string output;  // standard output and error together
};

// Runs a program with arguments (no shell), standard input empty, and waits for it.
inline RunResult run_program(const std::vector<std::string>& argv, const std::filesystem::path& output_file) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("cannot start " + argv[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  RunResult result;
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.output = read_file(output_file);
  return result;
}

// The .minisig text for `file` signed with the secret key file `secret` (no password); `legacy`
// signs the bytes themselves instead of their hash. The signature is written into `scratch`.
inline std::string minisign_signature(const std::filesystem::path& secret, const std::filesystem::path& file,
                                      const std::filesystem::path& scratch,
                                      const std::string& trusted_comment = "timestamp:1700000000\tfile:package",
                                      bool legacy = false) {
  const std::filesystem::path sig = scratch / "signature.minisig";
  std::vector<std::string> argv = {"minisign", "-S", "-s", secret.string(), "-m", file.string(), "-x", sig.string(),
                                   "-t", trusted_comment};
  if (legacy) argv.push_back("-l");
  const auto r = run_program(argv, scratch / "minisign.out");
  if (r.status != 0) throw std::runtime_error("minisign -S failed: " + r.output);
  return read_file(sig);
}

// A minisign key pair without a password, made by the minisign tool in `folder`.
class MinisignKey {
 public:
  MinisignKey(const std::filesystem::path& folder, const std::string& name) : folder_(folder) {
    pub_ = folder / (name + ".pub");
    sec_ = folder / (name + ".key");
    const auto r = run_program({"minisign", "-G", "-W", "-p", pub_.string(), "-s", sec_.string()}, folder / "minisign.out");
    if (r.status != 0) throw std::runtime_error("minisign -G failed: " + r.output);
  }

  // The .pub file's text: the untrusted comment line and the key line.
  std::string public_file() const { return read_file(pub_); }
  // The key line alone.
  std::string public_line() const {
    const std::string text = public_file();
    const std::size_t start = text.find('\n') + 1;
    return text.substr(start, text.find('\n', start) - start);
  }

  // The .minisig text for `file`; `legacy` signs the bytes themselves instead of their hash.
  std::string sign(const std::filesystem::path& file, const std::string& trusted_comment = "timestamp:1700000000\tfile:package",
                   bool legacy = false) const {
    return minisign_signature(sec_, file, folder_, trusted_comment, legacy);
  }

  // Whether the minisign tool itself accepts the signature: the tests' own verdicts must agree.
  bool tool_accepts(const std::filesystem::path& file, const std::string& signature_text) const {
    const std::filesystem::path sig = folder_ / "checked.minisig";
    write_file(sig, signature_text);
    return run_program({"minisign", "-V", "-q", "-p", pub_.string(), "-m", file.string(), "-x", sig.string()},
                       folder_ / "minisign.out")
               .status == 0;
  }

 private:
  std::filesystem::path folder_;
  std::filesystem::path pub_;
  std::filesystem::path sec_;
};

// One entry of a package written for a test.
struct PackageEntry {
  enum class Kind { File, Folder, Symlink, Hardlink };
  std::string path;
  Kind kind = Kind::File;
  std::string data;  // a file's bytes, or a link's target
  unsigned mode = 0644;
};

inline PackageEntry file_entry(std::string path, std::string data, unsigned mode = 0644) {
  return PackageEntry{std::move(path), PackageEntry::Kind::File, std::move(data), mode};
}

inline void write_package(const std::filesystem::path& file, const std::vector<PackageEntry>& entries) {
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  if (archive_write_open_filename(a, file.c_str()) != ARCHIVE_OK) throw std::runtime_error("cannot write package");
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    archive_entry_set_perm(entry, e.mode);
    switch (e.kind) {
      case PackageEntry::Kind::File:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.data.size()));
        break;
      case PackageEntry::Kind::Folder:
        archive_entry_set_filetype(entry, AE_IFDIR);
        break;
      case PackageEntry::Kind::Symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.data.c_str());
        break;
      case PackageEntry::Kind::Hardlink:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, e.data.c_str());
        break;
    }
    archive_write_header(a, entry);
    if (e.kind == PackageEntry::Kind::File && !e.data.empty()) archive_write_data(a, e.data.data(), e.data.size());
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
}

// A program that prints its version: stands in for the real one in trees and packages.
inline std::string version_script(const std::string& version) { return "#!/bin/sh\necho " + version + "\n"; }

// The entries of a per-user package of that version, below the top folder `top`.
inline std::vector<PackageEntry> user_package_entries(const std::string& version, const std::string& top = "corvane") {
  return {
      PackageEntry{top + "/", PackageEntry::Kind::Folder, {}, 0755},
      PackageEntry{top + "/bin/", PackageEntry::Kind::Folder, {}, 0755},
      file_entry(top + "/bin/corvane", version_script(version), 0755),
      file_entry(top + "/" + update::kUserInstallMarker, ""),
      PackageEntry{top + "/share/corvane/dist/", PackageEntry::Kind::Folder, {}, 0755},
      file_entry(top + "/share/corvane/dist/index.html", "<title>" + version + "</title>"),
      file_entry(top + "/share/corvane/dist/assets/app.js", std::string(200000, 'x')),
  };
}

// A per-user tree at `root` as the .tar.gz installs it.
inline void make_user_tree(const std::filesystem::path& root, const std::string& version, bool marker = true) {
  write_file(root / "bin" / "corvane", version_script(version));
  std::filesystem::permissions(root / "bin" / "corvane", std::filesystem::perms::owner_all |
                                                             std::filesystem::perms::group_read |
                                                             std::filesystem::perms::group_exec |
                                                             std::filesystem::perms::others_read |
                                                             std::filesystem::perms::others_exec);
  write_file(root / "share" / "corvane" / "dist" / "index.html", "<title>" + version + "</title>");
  if (marker) write_file(root / update::kUserInstallMarker, "");
}

// What the tree's program says when started; empty when it cannot be started.
inline std::string started_version(const std::filesystem::path& root, const std::filesystem::path& scratch) {
  const std::filesystem::path program = update::program_in(root);
  if (::access(program.c_str(), X_OK) != 0) return {};
  const auto r = run_program({program.string()}, scratch / "started.out");
  if (r.status != 0) return {};
  std::string out = r.output;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace corvane::testing_support
