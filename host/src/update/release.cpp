/*
 * Decides which release is on offer and whether a signed package is the one that was offered. The
 * manifest's JSON yields the version, address and signature for one platform. Later the
 * signature's trusted comment is compared with that version, with the file name taken from the
 * address and with the running version. These functions work on text alone and do no network or
 * file access, and the comment must already have been verified when it is passed in.
 */
#include "update/release.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <charconv>
#include <vector>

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
    // A number too large for the type is refused here instead of wrapping round.
    if (ec != std::errc() || end != group.data() + group.size()) return std::nullopt;
    if (i + 1 < parts.size()) text.remove_prefix(dot + 1);
  }
  return parts;
}

// A missing member and one that is not a string both come back empty; the caller decides which of
// them it needs.
std::string text_member(const nlohmann::json& object, const char* name) {
  const auto found = object.find(name);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

bool is_newer(std::string_view candidate, std::string_view current) {
  const auto a = parts_of(candidate);
  const auto b = parts_of(current);
  // The arrays compare as numbers from left to right, so 1.10.0 is newer than 1.9.9. If either
  // text is not a plain version the answer is no, and so it is for equal versions.
  return a && b && *a > *b;
}

// Fixed when the program is built. The text must match a key under the manifest's "platforms"
// exactly.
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
  // The last argument turns exceptions off: bad JSON comes back as a discarded value.
  const auto json = nlohmann::json::parse(json_text, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return {std::nullopt, "the release manifest is not a JSON object"};
  const auto version = json.find("version");
  if (version == json.end() || !version->is_string()) return {std::nullopt, "the release manifest has no version"};
  const auto platforms = json.find("platforms");
  if (platforms == json.end() || !platforms->is_object()) return {std::nullopt, "the release manifest has no platforms"};
  const auto entry = platforms->find(std::string(platform));
  // A sound manifest without a package for this platform is not an error, so both the release and
  // the error text stay empty. Callers must tell this case from a failure.
  if (entry == platforms->end()) return {};
  if (!entry->is_object()) return {std::nullopt, "the release manifest's entry for " + std::string(platform) + " is not an object"};
  Release release;
  release.version = version->get<std::string>();
  release.notes = text_member(json, "notes");
  release.date = text_member(json, "pub_date");
  release.url = text_member(*entry, "url");
  release.signature = text_member(*entry, "signature");
  // Just the start of the address is tested here. Whether plain http may really be fetched is a
  // question for package_address_refusal.
  if (!release.url.starts_with("https://") && !release.url.starts_with("http://")) {
    return {std::nullopt, "the release manifest's package address is not an http(s) address"};
  }
  if (release.signature.empty()) return {std::nullopt, "the release manifest gives no signature for the package"};
  return {release, {}};
}

std::string package_file_name(std::string_view url) {
  url = url.substr(0, url.find_first_of("?#"));
  const std::size_t slash = url.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? std::string_view() : url.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return {};
  for (const char c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
                       c == '_' || c == '+';
    // One unusual character empties the whole name, including the "%" of an escaped one;
    // signed_name_refusal then refuses the package.
    if (!plain) return {};
  }
  return std::string(name);
}

std::optional<SignedName> read_signed_name(std::string_view comment) {
  std::vector<std::string_view> words;
  while (!comment.empty()) {
    const std::size_t start = comment.find_first_not_of(" \t");
    if (start == std::string_view::npos) break;
    comment.remove_prefix(start);
    const std::size_t end = comment.find_first_of(" \t");
    words.push_back(comment.substr(0, end));
    if (end == std::string_view::npos) break;
    comment.remove_prefix(end);
  }
  // Exactly three words are needed, so a file name with a blank in it cannot be expressed.
  if (words.size() != 3 || words[0] != "corvane") return std::nullopt;
  return SignedName{std::string(words[1]), std::string(words[2])};
}

// Gives an empty text when the package may be installed, else the first reason against it. A valid
// signature alone shows who signed, not that this is the package on offer.
std::string signed_name_refusal(std::string_view comment, std::string_view offered_version, std::string_view offered_file_name,
                                std::string_view current_version) {
  const auto name = read_signed_name(comment);
  if (!name) {
    return "the signature's trusted comment does not name the package (\"corvane <version> <file name>\" is needed, it says \"" +
           std::string(comment) + "\")";
  }
  if (name->version != offered_version) {
    return "the package is signed as version " + name->version + ", not the offered " + std::string(offered_version);
  }
  // An address without a usable file name is refused outright, as there is nothing to compare the
  // signed name with.
  if (offered_file_name.empty() || name->file_name != offered_file_name) {
    return "the package is signed as " + name->file_name + ", not the offered " +
           (offered_file_name.empty() ? std::string("address") : std::string(offered_file_name));
  }
  // Keeps a correctly signed but older package, or the running version itself, from being
  // installed as an update.
  if (!is_newer(name->version, current_version)) {
    return "the package's version " + name->version + " is not newer than the running " + std::string(current_version);
  }
  return {};
}

}  // namespace corvane::update
