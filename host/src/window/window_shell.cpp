/*
 * Works out where the program keeps its per-user data and cache, and which icon file its window
 * shows. Both folders come from one lookup that builds paths without creating anything, while the
 * icon is the first candidate that exists as a regular file.
 */
#include "window/window_shell.hpp"

#include <sys/stat.h>

#include "settings.hpp"

namespace corvane::window {

namespace fs = std::filesystem;

namespace {

constexpr const char* kFolderName = "corvane";

// XDG base directory rule: the variable when it holds an absolute path, else HOME + fallback.
fs::path xdg_folder(const char* variable, const char* fallback_below_home) {
  // A relative value counts as unset: XDG_CACHE_HOME=tmp with HOME=/home/op gives
  // /home/op/.cache/corvane.
  if (const auto value = environment_value(variable); value && !value->empty() && fs::path(*value).is_absolute()) {
    return fs::path(*value) / kFolderName;
  }
  const fs::path home = environment_value("HOME").value_or(".");
  return home / fallback_below_home / kFolderName;
}

bool readable_file(const fs::path& file) {
  // stat follows links, so a link to a regular file passes and a folder does not.
  struct stat st {};
  return ::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

fs::path user_data_folder() { return xdg_folder("XDG_DATA_HOME", ".local/share"); }
fs::path user_cache_folder() { return xdg_folder("XDG_CACHE_HOME", ".cache"); }

std::optional<fs::path> find_window_icon(const std::optional<fs::path>& web_root) {
  if (web_root) {
    fs::path favicon = *web_root / "favicon.png";
    if (readable_file(favicon)) return favicon;
  }
  const fs::path source_icon = CORVANE_SOURCE_ICON;
  if (readable_file(source_icon)) return source_icon;
  return std::nullopt;
}

}  // namespace corvane::window
