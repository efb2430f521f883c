/*
 * Checks which icon file find_window_icon picks for a given web root. The fixture moves the
 * process into a folder with a decoy dist/ and keeps the real root elsewhere, so a search from the
 * working folder would return the wrong icon and fail.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>

#include "test_support.hpp"
#include "window/window_shell.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;
using testing_support::write_file;

// The expected fallback, worked out at run time: where the source icon is not a regular file, the
// tests expect no icon at all.
std::optional<fs::path> source_icon() {
  struct stat st {};
  if (::stat(CORVANE_SOURCE_ICON, &st) == 0 && S_ISREG(st.st_mode)) return fs::path(CORVANE_SOURCE_ICON);
  return std::nullopt;
}

// Runs in a working folder whose dist/ looks like a web root with an icon of its own, the place a
// fresh search would find first.
class WindowIconTest : public testing::Test {
 protected:
  void SetUp() override {
    write_file(tmp_.path() / "work" / "dist" / "index.html", "<!doctype html>");
    write_file(tmp_.path() / "work" / "dist" / "favicon.png", "other");
    write_file(root() / "index.html", "<!doctype html>");
    // The working folder belongs to the whole process, so TearDown puts it back, before tmp_ is
    // destroyed.
    before_ = fs::current_path();
    fs::current_path(tmp_.path() / "work");
  }
  void TearDown() override { fs::current_path(before_); }

  fs::path root() const { return tmp_.path() / "root"; }

  TempDir tmp_;
  fs::path before_;
};

TEST_F(WindowIconTest, IsTheFaviconOfTheWebRootChosenAtStart) {
  write_file(root() / "favicon.png", "icon");
  EXPECT_EQ(window::find_window_icon(root()), root() / "favicon.png");
}

struct NoFaviconCase {
  const char* name;
  bool web_root;
};

class WindowIconWithoutFaviconTest : public WindowIconTest, public testing::WithParamInterface<NoFaviconCase> {};

TEST_P(WindowIconWithoutFaviconTest, IsTheSourceIconAndNeverAFolderFoundAnew) {
  // Both cases must end at the same fallback, with the decoy favicon in reach.
  const auto given = GetParam().web_root ? std::optional<fs::path>(root()) : std::nullopt;
  EXPECT_EQ(window::find_window_icon(given), source_icon());
}

INSTANTIATE_TEST_SUITE_P(Roots, WindowIconWithoutFaviconTest,
                         testing::Values(NoFaviconCase{"web_root_without_favicon", true},
                                         NoFaviconCase{"no_web_root", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvane
