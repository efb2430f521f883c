#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvane::update {

// Whether `candidate` is a later version than `current`: both must be exactly three dot-separated
// groups of decimal digits, compared as numbers from the left; anything else is never newer.
bool is_newer(std::string_view candidate, std::string_view current);

// The release manifest's platform key of this build: "linux-x86_64", "linux-aarch64", ...
std::string_view platform_key();

// What a release manifest offers this platform.
struct Release {
  std::string version;
  std::string notes;
  std::string date;       // pub_date as given
  std::string url;        // the package
  std::string signature;  // minisign signature of the package, as text or Base64
};

struct ManifestRead {
  std::optional<Release> release;  // nothing: no entry for this platform (not an error)
  std::string error;               // the manifest is unusable
};

// {"version", "notes", "pub_date", "platforms": {"<key>": {"url", "signature"}}}
ManifestRead read_manifest(std::string_view json_text, std::string_view platform);

}  // namespace corvane::update
