/*
 * Tries the static file server and its helper functions on throwaway folders. StaticFilesTest
 * builds a web root with secrets outside it and opens a StaticFiles on it; tests then send request
 * targets through serve, often after changing the tree under the running server. Two kinds of
 * refusal run through the cases: a target that leads to no file in the root gets the console's
 * index page with status 200, while a name that exists but reaches outside or is no regular file
 * gets 404. The later tests call contained_path, content_type_for and find_web_root directly, the
 * last on a folder layout of its own.
 */
#include "server/static_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

#include "test_support.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// A web root at <tmp>/site/dist with a secret beside it, outside the root.
class StaticFilesTest : public testing::Test {
 protected:
  // The two secrets sit one and two levels above dist, so that climbing either distance would
  // reach a real file: /../secret.txt would find the one in site, and /assets/../../../secret.txt
  // the one in the temporary folder.
  void SetUp() override {
    root_ = tmp_.path() / "site" / "dist";
    write_file(root_ / "index.html", "<!doctype html><title>console</title>");
    write_file(root_ / "assets" / "index-abc.js", "console.log(1)");
    write_file(root_ / "assets" / "index-abc.css", "body{}");
    write_file(root_ / "favicon.svg", "<svg/>");
    write_file(root_ / "a b.txt", "blank in the name");
    write_file(root_ / "manual" / "index.html", "manual page");
    write_file(root_ / "data" / "profiles" / "base-profiles.json", "[]");
    write_file(tmp_.path() / "site" / "secret.txt", "SECRET");
    write_file(tmp_.path() / "secret.txt", "SECRET");
    fs::create_directories(root_ / "empty-folder");
    // Comes last because the root is taken when the object is made. Tests that need another root,
    // or the same one with another mode, make their own StaticFiles.
    files_.emplace(root_);
  }

  Reply serve(const std::string& target) const { return files_->serve(target); }
  // Copies the bytes into a string while the temporary Reply still exists.
  std::string body(const std::string& target) const { return std::string(serve(target).bytes()); }

  // Declared before files_, so it is destroyed after it and the server is gone before its folder.
  TempDir tmp_;
  fs::path root_;
  // Optional because the root's path is known only once SetUp has run.
  std::optional<StaticFiles> files_;
};

struct TraversalCase {
  std::string target;
};

class TraversalTest : public StaticFilesTest, public testing::WithParamInterface<TraversalCase> {};

// The status proves little here, since a leaked secret would come with 200 too. It is the body,
// equal to the index page, that shows nothing got out.
TEST_P(TraversalTest, NeverLeavesTheWebRoot) {
  const Reply reply = serve(GetParam().target);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.bytes(), "<!doctype html><title>console</title>") << GetParam().target;
  EXPECT_EQ(reply.content_type, "text/html; charset=utf-8");
}

// Escapes are decoded before the path is judged, and a backslash separates like a slash:
// /assets%5c..%5c..%5csecret.txt becomes assets, two steps up and secret.txt, which would land in
// site. Drive letters, a second leading separator and a zero byte are turned away too. The closing
// rows are harmless targets, such as a folder without an index or an empty target, and get the
// very same page, so a refused path looks like an unknown one.
INSTANTIATE_TEST_SUITE_P(
    Attempts, TraversalTest,
    testing::Values(TraversalCase{"/../secret.txt"},
                    TraversalCase{"/assets/../../secret.txt"},
                    TraversalCase{"/assets/../../../secret.txt"},
                    TraversalCase{"/%2e%2e/secret.txt"},
                    TraversalCase{"/assets/%2e%2e/%2e%2e/secret.txt"},
                    TraversalCase{"/assets/%2E%2E/%2E%2E/secret.txt"},
                    TraversalCase{"/%2e%2e%2fsecret.txt"},
                    TraversalCase{"/%2e%2e%2f%2e%2e%2fsecret.txt"},
                    TraversalCase{"/..\\secret.txt"},
                    TraversalCase{"/assets\\..\\..\\secret.txt"},
                    TraversalCase{"/assets%5c..%5c..%5csecret.txt"},
                    TraversalCase{"/assets/..%5c..%5csecret.txt"},
                    TraversalCase{"/assets\\../%2e%2e\\secret.txt"},
                    TraversalCase{"/.%2e/.%2e/secret.txt"},
                    TraversalCase{"/./../secret.txt"},
                    TraversalCase{"//../secret.txt"},
                    TraversalCase{"/%2F..%2F..%2Fsecret.txt"},
                    TraversalCase{"/\\secret.txt"},
                    TraversalCase{"/%5csecret.txt"},
                    TraversalCase{"/\\\\server\\share\\secret.txt"},
                    TraversalCase{"/C:/secret.txt"},
                    TraversalCase{"/c:\\secret.txt"},
                    TraversalCase{"/C:secret.txt"},
                    TraversalCase{"/C%3A%5Csecret.txt"},
                    TraversalCase{"/%2Ftmp/secret.txt"},
                    TraversalCase{"/%2Fetc%2Fpasswd"},
                    TraversalCase{"/etc/passwd"},
                    TraversalCase{"/../../../../../../etc/passwd"},
                    TraversalCase{"/%2e%2e/%2e%2e/%2e%2e/%2e%2e/%2e%2e/%2e%2e/etc/passwd"},
                    TraversalCase{"/index.html%00.js"},
                    TraversalCase{"/no/such/file.js"},
                    TraversalCase{"/assets"},
                    TraversalCase{"/empty-folder/"},
                    TraversalCase{"/api/ysf/last-heard"},
                    TraversalCase{"/"},
                    TraversalCase{""},
                    TraversalCase{"/?x=1"},
                    TraversalCase{"/index.html"}));

TEST_F(StaticFilesTest, ServesFilesWithTheContentTypeOfTheirExtension) {
  const Reply js = serve("/assets/index-abc.js");
  EXPECT_EQ(js.status, 200);
  EXPECT_EQ(js.bytes(), "console.log(1)");
  EXPECT_EQ(js.content_type, "application/javascript; charset=utf-8");
  EXPECT_EQ(serve("/assets/index-abc.css").content_type, "text/css; charset=utf-8");
  EXPECT_EQ(serve("/data/profiles/base-profiles.json").content_type, "application/json; charset=utf-8");
}

TEST_F(StaticFilesTest, QueryPlaysNoPartForFiles) {
  // The query has dots of its own. Were it not cut off first, the text after the last dot would be
  // 12 and the type would no longer be that of an SVG.
  const Reply reply = serve("/favicon.svg?v=0.1.12");
  EXPECT_EQ(reply.bytes(), "<svg/>");
  EXPECT_EQ(reply.content_type, "image/svg+xml");
}

TEST_F(StaticFilesTest, BlankInANameIsServedForPercentTwentyAndPlus) {
  EXPECT_EQ(body("/a%20b.txt"), "blank in the name");
  EXPECT_EQ(body("/a+b.txt"), "blank in the name");
  // txt is not among the known extensions, so the general binary type applies.
  EXPECT_EQ(serve("/a+b.txt").content_type, "application/octet-stream");
}

// What counts is where the path ends, not the steps on the way: /../dist/favicon.svg climbs to
// site, comes back into dist and is served.
TEST_F(StaticFilesTest, InsidePathsThatWanderStillServeTheirFile) {
  EXPECT_EQ(body("/assets/../favicon.svg"), "<svg/>");
  EXPECT_EQ(body("/assets/./index-abc.js"), "console.log(1)");
  EXPECT_EQ(body("///favicon.svg"), "<svg/>");
  EXPECT_EQ(body("/assets\\index-abc.js"), "console.log(1)");
  // ".." may pass through the root's own folders and come back in.
  EXPECT_EQ(body("/../dist/favicon.svg"), "<svg/>");
}

// A folder's own index goes before the console's page; /empty-folder/ in the table above has none
// and gets the console's.
TEST_F(StaticFilesTest, FolderMeansItsIndex) { EXPECT_EQ(body("/manual/"), "manual page"); }

TEST_F(StaticFilesTest, MissingIndexGivesNotFound) {
  // The index is also the answer for unknown targets, so without it they have nothing to fall back
  // on and become 404. Files that do exist are not affected, as the last check shows.
  fs::remove(root_ / "index.html");
  const Reply reply = serve("/no/such/file");
  EXPECT_EQ(reply.status, 404);
  EXPECT_EQ(reply.bytes(), "Not found");
  EXPECT_EQ(reply.content_type, "text/plain; charset=utf-8");
  EXPECT_EQ(serve("/favicon.svg").status, 200);
}

TEST_F(StaticFilesTest, MissingRootGivesNotFound) {
  // A missing folder does not make the constructor throw; it leaves root() empty, and even / is
  // then answered with 404.
  const StaticFiles nowhere(tmp_.path() / "does-not-exist");
  EXPECT_FALSE(nowhere.root().has_value());
  EXPECT_EQ(nowhere.serve("/").status, 404);
}

TEST_F(StaticFilesTest, RootIsTakenAtItsRealPath) {
  fs::create_directory_symlink(root_, tmp_.path() / "linked-root");
  const StaticFiles linked(tmp_.path() / "linked-root");
  ASSERT_TRUE(linked.root().has_value());
  // The expected side is made canonical too, since the temporary folder may itself lie behind a
  // link.
  EXPECT_EQ(*linked.root(), fs::canonical(root_));
  EXPECT_EQ(linked.serve("/favicon.svg").bytes(), "<svg/>");
}

TEST_F(StaticFilesTest, RootThatOthersCanWriteToServesNothing) {
  fs::permissions(root_, fs::perms::group_write, fs::perm_options::add);
  // A second object is made after the mode has changed, because files_ took its root before that.
  // One write bit for the group is enough to refuse the whole root.
  const StaticFiles shared(root_);
  EXPECT_FALSE(shared.root().has_value());
  EXPECT_EQ(shared.serve("/").status, 404);
}

// Links inside the root are served only when what they reach lies inside the root as well.
struct LinkCase {
  // Serves as both the link's file name and the request target, so it must hold nothing that needs
  // escaping.
  std::string name;
  std::string link_to;  // relative to the temporary folder
  int status;
  std::string body;
};

class LinkTest : public StaticFilesTest, public testing::WithParamInterface<LinkCase> {};

TEST_P(LinkTest, OnlyWhatReallyLiesInsideIsServed) {
  fs::create_symlink(tmp_.path() / GetParam().link_to, root_ / GetParam().name);
  const Reply reply = serve("/" + GetParam().name);
  EXPECT_EQ(reply.status, GetParam().status);
  EXPECT_EQ(reply.bytes(), GetParam().body);
}

INSTANTIATE_TEST_SUITE_P(
    Links, LinkTest,
    testing::Values(LinkCase{"passwd", "../../../../../../../../etc/passwd", 404, "Not found"},
                    LinkCase{"secret.txt", "secret.txt", 404, "Not found"},
                    LinkCase{"near-secret.txt", "site/secret.txt", 404, "Not found"},
                    LinkCase{"icon.svg", "site/dist/favicon.svg", 200, "<svg/>"},
                    LinkCase{"script.js", "site/dist/assets/index-abc.js", 200, "console.log(1)"}),
    [](const auto& info) { return std::to_string(info.index); });

TEST_F(StaticFilesTest, LinkedFolderLeadingOutsideGivesNotFound) {
  // Here the link is a folder in the middle of the path and secret.txt behind it is an ordinary
  // file, so looking at the last name alone would miss it.
  fs::create_directory_symlink(tmp_.path(), root_ / "up");
  EXPECT_EQ(serve("/up/secret.txt").status, 404);
}

TEST_F(StaticFilesTest, LinkChangedToPointOutsideIsNoLongerServed) {
  fs::create_symlink(root_ / "favicon.svg", root_ / "moving.svg");
  // This first request matters: it gives the server a chance to keep the bytes, so the 404 below
  // shows that the link is followed anew and not answered from memory.
  EXPECT_EQ(body("/moving.svg"), "<svg/>");
  fs::remove(root_ / "moving.svg");
  fs::create_symlink(tmp_.path() / "secret.txt", root_ / "moving.svg");
  EXPECT_EQ(serve("/moving.svg").status, 404);
}

// An update swaps the whole tree under the root's name while the old program still runs: it goes on
// serving its own files (a reload must not pair the new console with the old host), and a link that
// names the old place now reaches the new tree and is refused.
TEST_F(StaticFilesTest, AMovedRootIsStillServedAndANewTreeUnderItsNameIsNot) {
  EXPECT_EQ(body("/favicon.svg"), "<svg/>");  // cached by now
  // The link holds the full path of root_, so it moves along with the old tree but goes on naming
  // the old place.
  fs::create_symlink(root_ / "favicon.svg", root_ / "by-name.svg");
  const fs::path moved = tmp_.path() / "site" / "dist.previous";
  // A rename changes a folder's name and leaves the folder itself as it was, so a server that
  // holds on to the folder can still reach its files afterwards.
  fs::rename(root_, moved);
  write_file(root_ / "index.html", "<title>new console</title>");
  write_file(root_ / "favicon.svg", "<svg>new</svg>");
  write_file(root_ / "only-new.js", "new()");

  EXPECT_EQ(body("/"), "<!doctype html><title>console</title>");
  EXPECT_EQ(body("/favicon.svg"), "<svg/>");
  EXPECT_EQ(body("/assets/index-abc.js"), "console.log(1)");
  EXPECT_EQ(body("/manual/"), "manual page");
  // This file exists only in the new tree. In the old one it is an unknown target, so the old
  // index page comes back, not the new one.
  EXPECT_EQ(body("/only-new.js"), "<!doctype html><title>console</title>");
  EXPECT_EQ(serve("/by-name.svg").status, 404);
  // A file changed in the moved tree is read anew from there.
  write_file(moved / "favicon.svg", "<svg>changed</svg>");
  EXPECT_EQ(body("/favicon.svg"), "<svg>changed</svg>");
  ASSERT_TRUE(files_->root().has_value());
  // The old name now belongs to the new tree, so root() gives a path and does not tell which tree
  // is being served.
  EXPECT_EQ(*files_->root(), fs::canonical(root_)) << "the root is named as it was at start";
}

TEST_F(StaticFilesTest, FifoInAFilesPlaceGivesNotFoundWithoutBlocking) {
  fs::remove(root_ / "favicon.svg");
  ASSERT_EQ(::mkfifo((root_ / "favicon.svg").c_str(), 0644), 0);
  // Opening a FIFO for reading normally waits for a writer, and none comes here. The request runs
  // on another thread so that the wait below can notice a block.
  auto reply = std::async(std::launch::async, [&] { return serve("/favicon.svg"); });
  ASSERT_EQ(reply.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "blocked on the FIFO";
  EXPECT_EQ(reply.get().status, 404);
}

// Each step takes away one more sign of a change: first the size differs, then only the time
// stamp, then only which file it is. A cache that compared size and time alone would pass the
// first two and fail the third.
TEST_F(StaticFilesTest, ChangedFileIsServedAnewAndUnchangedOneFromMemory) {
  EXPECT_EQ(body("/favicon.svg"), "<svg/>");
  write_file(root_ / "favicon.svg", "<svg>longer</svg>");  // another size
  EXPECT_EQ(body("/favicon.svg"), "<svg>longer</svg>");
  // Same size, other time stamp.
  write_file(root_ / "favicon.svg", "<svg>LONGER</svg>");
  // The first entry leaves the access time alone and the second sets a fixed modification time.
  // Setting it by hand makes the stamps differ for certain, even where two quick writes would get
  // the same one.
  const timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (root_ / "favicon.svg").c_str(), times, 0), 0);
  EXPECT_EQ(body("/favicon.svg"), "<svg>LONGER</svg>");
  // Replaced by a file of the same size and time stamp: another file all the same.
  write_file(root_ / "other.svg", "<svg>lower!</svg>");
  // Gives the new file the very stamp of the served one; both texts are 17 bytes long, so neither
  // size nor time can tell them apart.
  ASSERT_EQ(::utimensat(AT_FDCWD, (root_ / "other.svg").c_str(), times, 0), 0);
  // The rename puts a different file under the old name without writing to the old file.
  fs::rename(root_ / "other.svg", root_ / "favicon.svg");
  EXPECT_EQ(body("/favicon.svg"), "<svg>lower!</svg>");
  // Kept bytes are shared, not copied for each reply.
  EXPECT_EQ(serve("/favicon.svg").bytes().data(), serve("/favicon.svg").bytes().data());
}

struct ContainCase {
  std::string relative;
  bool inside;
};

class ContainmentTest : public testing::TestWithParam<ContainCase> {};

// Nothing is created for /srv/web/dist: the verdict comes from the text of the two paths, without
// a look at the disk. Links are therefore not covered here but by LinkTest.
TEST_P(ContainmentTest, ResolvesBothSeparatorsAndDotSegments) {
  EXPECT_EQ(contained_path("/srv/web/dist", GetParam().relative).has_value(), GetParam().inside)
      << GetParam().relative;
}

// ../dist/x comes back to /srv/web/dist/x and is inside, while ../dist2/x ends in
// /srv/web/dist2/x, which begins with the same letters but is another folder, so whole names must
// be compared. A drive needs a letter, hence z: is refused and 1:/x is an ordinary name. The last
// row gives its length, 3, because a plain literal would end at the zero byte and test just a.
INSTANTIATE_TEST_SUITE_P(Table, ContainmentTest,
                         testing::Values(ContainCase{"index.html", true}, ContainCase{"a/b/../c", true},
                                         ContainCase{"a\\..\\b", true}, ContainCase{".", true},
                                         ContainCase{"..", false}, ContainCase{"a/../..", false},
                                         ContainCase{"a\\..\\..\\x", false}, ContainCase{"../dist/x", true},
                                         ContainCase{"../dist2/x", false}, ContainCase{"../../web/dist/x", true},
                                         ContainCase{"\\x", false}, ContainCase{"C:/x", false},
                                         ContainCase{"z:", false}, ContainCase{"1:/x", true},
                                         ContainCase{std::string("a\0b", 3), false}));

TEST(ContainmentTest, GivesThePathBelowTheRoot) {
  // The result is relative to the root and uses slashes alone: a, b, then c is entered and left
  // again, then d, which gives a/b/d.
  EXPECT_EQ(contained_path("/srv/web/dist", "a\\b/./c/../d"), std::optional<std::string>("a/b/d"));
  // The root itself is an empty string, which callers must tell apart from the empty optional that
  // means outside.
  EXPECT_EQ(contained_path("/srv/web/dist", "a/.."), std::optional<std::string>(""));
  // A root of / already ends in a separator, which must not upset the comparison or the cut, and
  // the doubled slash counts as one.
  EXPECT_EQ(contained_path("/", "a//b"), std::optional<std::string>("a/b"));
}

struct TypeCase {
  std::string name;
  std::string type;
};

class ContentTypeTest : public testing::TestWithParam<TypeCase> {};

TEST_P(ContentTypeTest, ComesFromTheTextAfterTheLastDot) {
  EXPECT_EQ(content_type_for(GetParam().name), GetParam().type) << GetParam().name;
}

// Extensions are matched in lower case alone, so INDEX.HTML gets the general type. In a.b.js the
// last dot decides and gives js; in archive.tar.gz it gives gz, which is not known. For
// dir.d/README the last dot lies in the folder's name, and the text after it, d/README, matches no
// type.
INSTANTIATE_TEST_SUITE_P(
    Table, ContentTypeTest,
    testing::Values(TypeCase{"index.html", "text/html; charset=utf-8"},
                    TypeCase{"index-abc.js", "application/javascript; charset=utf-8"},
                    TypeCase{"index-abc.css", "text/css; charset=utf-8"},
                    TypeCase{"base-profiles.json", "application/json; charset=utf-8"},
                    TypeCase{"m.wasm", "application/wasm"}, TypeCase{"favicon.svg", "image/svg+xml"},
                    TypeCase{"favicon.png", "image/png"}, TypeCase{"qr.jpg", "image/jpeg"},
                    TypeCase{"qr.jpeg", "image/jpeg"}, TypeCase{"icon.ico", "image/x-icon"},
                    TypeCase{"INDEX.HTML", "application/octet-stream"},
                    TypeCase{"archive.tar.gz", "application/octet-stream"},
                    TypeCase{"a.b.js", "application/javascript; charset=utf-8"},
                    TypeCase{"README", "application/octet-stream"}, TypeCase{"dir.d/README", "application/octet-stream"},
                    TypeCase{"trailing.", "application/octet-stream"}));

class WebRootSearchTest : public testing::Test {
 protected:
  // An index.html is what makes a folder a candidate. Its text is the folder's own path, which
  // tells the roots apart when one is looked at by hand.
  void make_root(const fs::path& folder) { write_file(folder / "index.html", folder.string()); }
  fs::path program() const { return tmp_.path() / "app" / "bin"; }
  fs::path work() const { return tmp_.path() / "work"; }
  fs::path fallback() const { return tmp_.path() / "src" / "dist"; }
  fs::path search() const { return find_web_root(WebRootPlaces{program(), work(), fallback()}); }
  TempDir tmp_;
};

TEST_F(WebRootSearchTest, TriesTheCandidatesInOrder) {
  fs::create_directories(program());
  fs::create_directories(work());
  fs::create_directories(fallback());
  // Four places hang on the program's folder and two on the working folder. With the program in
  // app/bin, the third and fourth are app/Resources/dist and app/share/corvane/dist.
  const std::vector<fs::path> candidates = {
      program() / "resources" / "dist", program() / "dist", program().parent_path() / "Resources" / "dist",
      program().parent_path() / "share" / "corvane" / "dist", work() / "resources" / "dist", work() / "dist"};
  // All candidates exist before the first search, so each round shows that the earliest one left
  // wins over all those after it.
  for (const auto& c : candidates) make_root(c);
  for (const auto& expected : candidates) {
    EXPECT_EQ(search(), expected);
    fs::remove(expected / "index.html");  // the next one takes over
  }
  // The fallback has no index.html here and is still returned: it is the last resort and does not
  // have to pass the test the candidates do.
  EXPECT_EQ(search(), fs::canonical(fallback()));
}

TEST_F(WebRootSearchTest, FolderWithoutIndexIsPassedOver) {
  // The folder exists and even has something in it, but no index.html, so it must not hide the
  // good one in the working folder.
  fs::create_directories(program() / "dist" / "assets");
  make_root(work() / "dist");
  EXPECT_EQ(search(), work() / "dist");
}

TEST_F(WebRootSearchTest, UnknownPlacesSkipTheirCandidates) {
  make_root(program() / "dist");
  make_root(work() / "dist");
  // program()/dist is a complete root, yet it is not found, because without a program folder its
  // candidates are not formed at all.
  EXPECT_EQ(find_web_root(WebRootPlaces{std::nullopt, work(), fallback()}), work() / "dist");
  // The fallback was not created in this test, so it cannot be resolved and comes back just as it
  // was given.
  EXPECT_EQ(find_web_root(WebRootPlaces{std::nullopt, std::nullopt, fallback()}), fallback());
}

struct ModeCase {
  fs::perms mode;
  bool taken;
};

class WebRootModeTest : public WebRootSearchTest, public testing::WithParamInterface<ModeCase> {};

// Anyone who can add files to a candidate could put a console of their own in it.
TEST_P(WebRootModeTest, CandidateOthersCanWriteToIsPassedOver) {
  make_root(program() / "dist");
  make_root(work() / "dist");
  // Replaces the mode outright, so the process's umask has no say. Only the folder changes; its
  // index.html stays in place, so a refusal comes from the folder's mode.
  fs::permissions(program() / "dist", GetParam().mode, fs::perm_options::replace);
  EXPECT_EQ(search(), GetParam().taken ? program() / "dist" : work() / "dist");
}

// 0775 lets the group write and 0757 everyone else, and either is enough to pass the folder over.
// The sticky bit in 01777 and 01775 does not redeem it: it limits who may delete or rename files,
// not who may add them.
INSTANTIATE_TEST_SUITE_P(Modes, WebRootModeTest,
                         testing::Values(ModeCase{fs::perms(0755), true}, ModeCase{fs::perms(0700), true},
                                         ModeCase{fs::perms(0775), false}, ModeCase{fs::perms(0757), false},
                                         ModeCase{fs::perms(01777), false}, ModeCase{fs::perms(01775), false}),
                         [](const auto& info) { return std::to_string(info.index); });

TEST_F(WebRootSearchTest, CandidateOfAnotherUserIsPassedOver) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another user";
  make_root(program() / "dist");
  make_root(work() / "dist");
  // Hands over the folder alone and leaves its write bits closed to others. An owner can write to
  // a folder or open up its mode at will, so a foreign owner counts like a foreign write bit.
  ASSERT_EQ(::chown((program() / "dist").c_str(), 65534, 65534), 0);
  EXPECT_EQ(search(), work() / "dist");
  EXPECT_TRUE(others_can_change(program() / "dist"));
}

TEST_F(WebRootSearchTest, FallbackIsCanonicalWhenItResolves) {
  fs::create_directories(fallback());
  // The detour through . and .. names the same folder as fallback(), so the result shows that the
  // path was resolved and not handed back as it came.
  const fs::path roundabout = tmp_.path() / "src" / "." / ".." / "src" / "dist";
  EXPECT_EQ(find_web_root(WebRootPlaces{std::nullopt, std::nullopt, roundabout}), fs::canonical(fallback()));
}

}  // namespace
}  // namespace corvane
