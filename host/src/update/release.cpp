/*
 * Reads a release manifest and compares version numbers, without any network or file access.
 * read_manifest picks one platform's entry out of the JSON and returns a release, an error, or
 * neither when the platform has no entry. is_newer then lets the caller decide whether that
 * release is worth offering. The functions keep no state.
 */
#include "update/release.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <charconv>

namespace corvane::update {

namespace {

std::optional<std::array<unsigned long long, 3>> parts_of(std::string_view text) {
  std::array<unsigned long long, 3> parts{};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::size_t dot = text.find('.');
    const std::string_view group = i + 1 < parts.size() ? text.substr(0, dot) : text;
    if (i + 1 < parts.size() && dot == std::string_view::npos) return std::nullopt;
    if (group.empty()) return std::nullopt;
    for (const char c : group) {
      if (c < '0' || c > '9') return std::nullopt;
    }
    const auto [end, ec] = std::from_chars(group.data(), group.data() + group.size(), parts[i]);
    // A group of digits too large for unsigned long long is reported as out of range and makes the
    // whole version unusable, rather than wrapping round to a small number.
    if (ec != std::errc() || end != group.data() + group.size()) return std::nullopt;
    if (i + 1 < parts.size()) text.remove_prefix(dot + 1);
  }
  return parts;
}

// A missing member and one of another type both give an empty string, so callers test only for
// emptiness.
std::string text_member(const nlohmann::json& object, const char* name) {
  const auto found = object.find(name);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

bool is_newer(std::string_view candidate, std::string_view current) {
  const auto a = parts_of(candidate);
  const auto b = parts_of(current);
  // Arrays compare element by element, so 1.10.0 is newer than 1.9.5 because 10 > 9 settles it at
  // the second group. Equal versions are not newer.
  return a && b && *a > *b;
}

std::string_view platform_key() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#elif defined(__i386__)
  return "linux-i686";
#elif defined(__arm__)
  return "linux-armv7";
#else
  return "linux-unknown";
#endif
}

ManifestRead read_manifest(std::string_view json_text, std::string_view platform) {
  // With exceptions turned off, malformed JSON gives a discarded value, which the next line turns
  // into an error.
  const auto json = nlohmann::json::parse(json_text, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return {std::nullopt, "the release manifest is not a JSON object"};
  const auto version = json.find("version");
  if (version == json.end() || !version->is_string()) return {std::nullopt, "the release manifest has no version"};
  const auto platforms = json.find("platforms");
  if (platforms == json.end() || !platforms->is_object()) return {std::nullopt, "the release manifest has no platforms"};
  const auto entry = platforms->find(std::string(platform));
  // Both members stay empty, so callers must look at the error first and then at whether there is
  // a release.
  if (entry == platforms->end()) return {};
  if (!entry->is_object()) return {std::nullopt, "the release manifest's entry for " + std::string(platform) + " is not an object"};
  Release release;
  release.version = version->get<std::string>();
  release.notes = text_member(json, "notes");
  release.date = text_member(json, "pub_date");
  release.url = text_member(*entry, "url");
  release.signature = text_member(*entry, "signature");
  // A missing url is an empty string by now and is refused by this same test.
  if (!release.url.starts_with("https://") && !release.url.starts_with("http://")) {
    return {std::nullopt, "the release manifest's package address is not an http(s) address"};
  }
  if (release.signature.empty()) return {std::nullopt, "the release manifest gives no signature for the package"};
  return {release, {}};
}

}  // namespace corvane::update
