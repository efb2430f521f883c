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

// The last path segment of a package address ("corvane-1.4.4-linux-x86_64.tar.gz"), without its
// query or fragment; empty when there is none or it holds anything but letters, digits and ".+_-".
std::string package_file_name(std::string_view url);

// What a package's signed trusted comment says it is: "corvane <version> <file name>". The manifest
// is not signed, so only these words tie the offer to the package.
struct SignedName {
  std::string version;
  std::string file_name;
};
std::optional<SignedName> read_signed_name(std::string_view trusted_comment);

// "" when the signed comment names exactly the offered version and file, that version is newer than
// the running one; otherwise why the package is refused.
std::string signed_name_refusal(std::string_view trusted_comment, std::string_view offered_version,
                                std::string_view offered_file_name, std::string_view current_version);

}  // namespace corvane::update
