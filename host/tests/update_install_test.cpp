#include "update/install.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "update/minisign.hpp"
#include "update_test_support.hpp"

namespace corvane::update {
namespace {

namespace fs = std::filesystem;
using namespace testing_support;
using Kind = PackageEntry::Kind;

class InstallTest : public testing::Test {
 protected:
  void SetUp() override {
    // The tree lies two levels below the temporary folder, so a file that climbs out by one or two
    // levels still lands where a test can look for it.
    root_ = tmp_.path() / "opt" / "corvane";
    make_user_tree(root_, "1.4.3");
    package_ = tmp_.path() / "package.tar.gz";
  }

  // The answer comes from starting the program in the tree, so a tree that is present but does not
  // run fails the check too.
  std::string version_at(const fs::path& root) { return started_version(root, tmp_.path()); }

  TempDir tmp_{"corvane-install"};
  fs::path root_;
  fs::path package_;
};

TEST_F(InstallTest, TheNewTreeTakesThePlaceAndTheOldOneIsKeptForOneRollback) {
  write_package(package_, user_package_entries("1.4.4", "corvane-1.4.4"));
  const InstallResult r = install_package(root_, package_);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(version_at(root_), "1.4.4");
  EXPECT_EQ(read_file(root_ / "share/corvane/dist/index.html"), "<title>1.4.4</title>");
  // A file of 200000 bytes takes 390 full tar blocks of 512 bytes and part of another, so its size
  // shows that long content arrives whole and without the padding.
  EXPECT_EQ(fs::file_size(root_ / "share/corvane/dist/assets/app.js"), 200000u);
  EXPECT_EQ(version_at(previous_folder(root_)), "1.4.3");
  EXPECT_FALSE(fs::exists(staging_folder(root_)));

  // A second update keeps only the version just replaced.
  write_package(package_, user_package_entries("1.4.5"));
  // The previous folder already holds 1.4.3 at this point, so the install has to clear that slot
  // before 1.4.4 can take it.
  ASSERT_TRUE(install_package(root_, package_).ok);
  EXPECT_EQ(version_at(root_), "1.4.5");
  EXPECT_EQ(version_at(previous_folder(root_)), "1.4.4");

  // Going back is an exchange: the version given up is not deleted but moves to the previous
  // folder.
  const InstallResult back = roll_back(root_);
  ASSERT_TRUE(back.ok) << back.error;
  EXPECT_EQ(version_at(root_), "1.4.4");
  EXPECT_EQ(version_at(previous_folder(root_)), "1.4.5");
}

// Verified and unpacked through one descriptor: a file put in the package's place by name after the
// check is never what gets unpacked.
TEST_F(InstallTest, TheBytesVerifiedAreTheBytesUnpackedWhateverHappensToTheName) {
  const MinisignKey key(tmp_.path(), "release");
  write_package(package_, user_package_entries("1.4.4", "corvane-1.4.4"));
  const std::string signature = key.sign(package_, "corvane 1.4.4 package.tar.gz");
  const auto public_key = parse_public_key(key.public_file());
  ASSERT_TRUE(public_key.key) << public_key.error;

  const int fd = ::open(package_.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const Verification verified = verify_fd(*public_key.key, signature, fd);
  ASSERT_TRUE(verified.ok) << verified.error;
  EXPECT_EQ(verified.trusted_comment, "corvane 1.4.4 package.tar.gz");

  // Between the two steps another package takes the name.
  const fs::path evil = tmp_.path() / "evil.tar.gz";
  write_package(evil, user_package_entries("6.6.6", "corvane-1.4.4"));
  fs::rename(evil, package_);
  EXPECT_FALSE(verify_file(*public_key.key, signature, package_).ok);

  const InstallResult r = install_package_fd(root_, fd);
  ::close(fd);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(version_at(root_), "1.4.4");
}

TEST_F(InstallTest, WithoutAPreviousVersionThereIsNoRollback) {
  const InstallResult r = roll_back(root_);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "there is no previous version to go back to");
  // A refused rollback must leave the current tree in place and able to start.
  EXPECT_EQ(version_at(root_), "1.4.3");
}

TEST_F(InstallTest, ModesArePlainUserModes) {
  auto entries = user_package_entries("1.4.4");
  // Write permission for group and others has to go, so 0777 becomes 0755. In the next entry the
  // setuid bit has to go, so 04755 becomes 0755 as well.
  entries.push_back(file_entry("corvane/share/corvane/dist/open.js", "x", 0777));
  entries.push_back(file_entry("corvane/bin/setuid", "x", 04755));
  write_package(package_, entries);
  ASSERT_TRUE(install_package(root_, package_).ok);
  // The values of fs::perms are the POSIX bits, setuid included, so a bit that was kept would show
  // as 04755 and fail the comparison.
  const auto mode = [](const fs::path& p) { return static_cast<unsigned>(fs::status(p).permissions()); };
  EXPECT_EQ(mode(root_ / "share/corvane/dist/open.js"), 0755u);
  EXPECT_EQ(mode(root_ / "bin/setuid"), 0755u);
  EXPECT_EQ(mode(root_ / "share/corvane/dist/index.html"), 0644u);
}

// Stops the install in a child process at the n-th step of the given name, as a power cut or a
// kill would; the parent then starts whatever the tree holds.
class InterruptedInstall : public InstallTest, public testing::WithParamInterface<std::pair<std::string, int>> {};

TEST_P(InterruptedInstall, LeavesAProgramThatStartsAndANextAttemptSucceeds) {
  const auto& [where, nth] = GetParam();
  write_package(package_, user_package_entries("1.4.4"));
  // The install runs in a child so that it can be stopped for real while the parent goes on to
  // examine the files.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int seen = 0;
    // The structured bindings are copied under their own names because a lambda could not capture
    // them directly before C++20.
    install_package(root_, package_, [&, where = where, nth = nth](std::string_view step) {
      // Only steps of the wanted name are counted: with "entry" and 3, two entries pass and the
      // process ends at the third. _exit runs no destructors or exit handlers, so nothing the
      // install left half done is tidied up, and the fixture shared with the parent is not torn
      // down.
      if (step == where && ++seen == nth) ::_exit(0);
    });
    ::_exit(3);  // the install ran to its end: the step was never reached
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // Status 0 comes from the step callback and 3 from an install that ran through. Without this
  // check, a step that was renamed or never reached would pass with nothing interrupted.
  ASSERT_EQ(WEXITSTATUS(status), 0) << "the install never reached " << where << " #" << nth;

  // Until the exchange the old version is in place; after it, the new one is.
  EXPECT_EQ(version_at(root_), where == "swapped" ? "1.4.4" : "1.4.3");

  // The next attempt meets whatever the stopped one left behind. It brings a third version, so its
  // success cannot be mistaken for either outcome of the first.
  write_package(package_, user_package_entries("1.4.5"));
  const InstallResult again = install_package(root_, package_);
  ASSERT_TRUE(again.ok) << again.error;
  EXPECT_EQ(version_at(root_), "1.4.5");
  EXPECT_FALSE(fs::exists(staging_folder(root_)));
}

// The entry rows stop at the first, third and sixth entry, so the package needs at least six. The
// unpacked row stops with the new tree complete but not yet in place, and the swapped row just
// after the exchange.
INSTANTIATE_TEST_SUITE_P(Steps, InterruptedInstall,
                         testing::Values(std::pair<std::string, int>{"entry", 1}, std::pair<std::string, int>{"entry", 3},
                                         std::pair<std::string, int>{"entry", 6}, std::pair<std::string, int>{"unpacked", 1},
                                         std::pair<std::string, int>{"swapped", 1}),
                         [](const auto& info) { return info.param.first + "_" + std::to_string(info.param.second); });

// Packages that must never be put in place, and what is said of each.
struct BadPackage {
  std::string name;
  std::vector<PackageEntry> entries;  // nothing: raw bytes instead
  std::string raw;
  // Compared as a prefix; the two raw rows give only "the package", which leaves the rest of the
  // message open.
  std::string said_starts;
};

// Prints the name alone, which keeps whole file contents out of the test output.
void PrintTo(const BadPackage& c, std::ostream* os) { *os << c.name; }

class RefusedPackage : public InstallTest, public testing::WithParamInterface<BadPackage> {};

TEST_P(RefusedPackage, LeavesTheInstalledTreeAsItWas) {
  const auto& c = GetParam();
  // A row without entries means its raw bytes are the package file, which allows for files that
  // are no archive at all.
  if (c.entries.empty()) {
    write_file(package_, c.raw);
  } else {
    write_package(package_, c.entries);
  }
  const InstallResult r = install_package(root_, package_);
  EXPECT_FALSE(r.ok) << c.name;
  EXPECT_TRUE(r.error.starts_with(c.said_starts)) << c.name << ": " << r.error;
  EXPECT_EQ(version_at(root_), "1.4.3");
  EXPECT_EQ(read_file(root_ / "share/corvane/dist/index.html"), "<title>1.4.3</title>");
  EXPECT_FALSE(fs::exists(staging_folder(root_)));
  // The installed tree starts with no previous folder, so finding one would mean the exchange had
  // begun before the refusal.
  EXPECT_FALSE(fs::exists(previous_folder(root_)));
  // Nothing landed beside the tree either.
  EXPECT_FALSE(fs::exists(root_.parent_path() / "escaped"));
  EXPECT_FALSE(fs::exists(tmp_.path() / "escaped"));
}

// The list is taken by value, so the caller's copy is untouched. The extra entry goes last, behind
// an otherwise good package, so it is the only reason for a refusal.
std::vector<PackageEntry> plus(std::vector<PackageEntry> entries, PackageEntry extra) {
  entries.push_back(std::move(extra));
  return entries;
}

// Paths are compared whole. One that matches nothing leaves the list as it was, and the row would
// then hold a good package.
std::vector<PackageEntry> without(std::vector<PackageEntry> entries, const std::string& path) {
  std::erase_if(entries, [&](const PackageEntry& e) { return e.path == path; });
  return entries;
}

// Most rows change one thing in a good package. The program_not_executable row takes the program
// out and puts the same script back with mode 0644, so only the missing execute bit is at fault.
// The cut_short row gives the length 10 explicitly because its bytes include zeros, at which a
// string built from the bare literal would end.
INSTANTIATE_TEST_SUITE_P(
    Table, RefusedPackage,
    testing::Values(
        BadPackage{"climbs_out", plus(user_package_entries("1.4.4"), file_entry("corvane/../escaped", "x")), {},
                   "the package names a path outside its folder"},
        BadPackage{"absolute", plus(user_package_entries("1.4.4"), file_entry("/tmp/escaped", "x")), {},
                   "the package names a path outside its folder"},
        BadPackage{"second_top_folder", plus(user_package_entries("1.4.4"), file_entry("other/escaped", "x")), {},
                   "the package names a path outside its folder"},
        BadPackage{"symlink",
                   plus(user_package_entries("1.4.4"), PackageEntry{"corvane/share/escaped", Kind::Symlink, "../../..", 0777}),
                   {}, "the package holds something other than files and folders"},
        BadPackage{"hardlink",
                   plus(user_package_entries("1.4.4"), PackageEntry{"corvane/escaped", Kind::Hardlink, "corvane/bin/corvane", 0644}),
                   {}, "the package holds a link"},
        BadPackage{"no_program", without(user_package_entries("1.4.4"), "corvane/bin/corvane"), {},
                   "the package does not hold a per-user installation of the program"},
        BadPackage{"no_marker", without(user_package_entries("1.4.4"), std::string("corvane/") + kUserInstallMarker), {},
                   "the package does not hold a per-user installation of the program"},
        BadPackage{"program_not_executable",
                   plus(without(user_package_entries("1.4.4"), "corvane/bin/corvane"),
                        file_entry("corvane/bin/corvane", version_script("1.4.4"), 0644)),
                   {}, "the package does not hold a per-user installation of the program"},
        BadPackage{"file_at_top", {file_entry("corvane", "just a file")}, {}, "the package holds a file outside its folder"},
        BadPackage{"not_an_archive", {}, "this is not a package at all", "the package"},
        BadPackage{"cut_short", {}, std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10), "the package"}),
    [](const auto& info) { return info.param.name; });

TEST_F(InstallTest, ATreeWithoutTheMarkerIsNeverReplaced) {
  // The package is a good one here; only the installed tree lacks its marker, so the refusal has
  // to come from looking at the target.
  fs::remove(root_ / kUserInstallMarker);
  write_package(package_, user_package_entries("1.4.4"));
  const InstallResult r = install_package(root_, package_);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "the program's folder is not a per-user installation");
  EXPECT_EQ(version_at(root_), "1.4.3");
}

// The place is judged as the user running the program: root would be allowed to write anywhere.
bool per_user_as(uid_t uid, const fs::path& program) {
  const pid_t child = ::fork();
  if (child == 0) {
    // The group goes first, because a process that has given up root may no longer change it.
    if (::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(2);
    ::_exit(install_place_of(program).per_user ? 1 : 0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // A child that failed to switch or was killed gives no answer, so it throws rather than pass for
  // "not per-user".
  if (!WIFEXITED(status) || WEXITSTATUS(status) == 2) throw std::runtime_error("cannot act as another user");
  return WEXITSTATUS(status) == 1;
}

TEST_F(InstallTest, OnlyAMarkedTreeTheUserCanWriteIsPerUser) {
  const fs::path program = program_in(root_);
  const InstallPlace place = install_place_of(program);
  EXPECT_EQ(place.root, root_);
  EXPECT_TRUE(place.per_user);

  // A program outside a bin folder (a build folder) belongs to no installed tree.
  write_file(tmp_.path() / "build" / "corvane", version_script("1.4.3"));
  // The marker is there, so the answer can only turn on where the program lies.
  write_file(tmp_.path() / "build" / kUserInstallMarker, "");
  EXPECT_FALSE(install_place_of(tmp_.path() / "build" / "corvane").per_user);

  fs::remove(root_ / kUserInstallMarker);
  EXPECT_FALSE(install_place_of(program).per_user);
  // The marker is put back so that the checks below depend on write access alone.
  write_file(root_ / kUserInstallMarker, "");

  // A tree the user cannot write, such as one unpacked by root under /opt, is a system install.
  constexpr uid_t kNobody = 65534;
  // The other user must be able to reach the tree at all; otherwise the answer would be no for
  // want of access to the temporary folder.
  fs::permissions(tmp_.path(), fs::perms::all, fs::perm_options::add);
  // Permission bits do not hold root back, so as root the question has to be asked under another
  // user id.
  if (::geteuid() == 0) {
    EXPECT_FALSE(per_user_as(kNobody, program));
    // Renaming a folder needs write access to the folder that holds it, so the parent changes
    // owner along with the tree.
    for (const fs::path& p : {root_, root_.parent_path()}) {
      ASSERT_EQ(::chown(p.c_str(), kNobody, kNobody), 0);
    }
    EXPECT_TRUE(per_user_as(kNobody, program));
  } else {
    fs::permissions(root_, fs::perms::owner_write, fs::perm_options::remove);
    EXPECT_FALSE(install_place_of(program).per_user);
    // Given back because entries cannot be removed from a folder its owner may not write.
    fs::permissions(root_, fs::perms::owner_write, fs::perm_options::add);
  }
}

}  // namespace
}  // namespace corvane::update
