/*
 * Builds the program's settings in layers: the JSON text compiled in comes first, values found
 * through a lookup function then replace single fields, and last the reflector tables are loaded
 * from a file if the resulting settings name one. One table of keys, variables and member pointers
 * drives the JSON reading, the replacing and the console's reply, so the three agree on names.
 * Text from either source is cleaned the same way before it is stored. JSON members of the wrong
 * type and unusable time limits are passed over, which leaves an empty value or the default.
 */
#include "settings.hpp"

#include <charconv>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "server/text.hpp"

namespace corvane {

namespace {

// Unset, empty and any other word, such as "on", count as false.
bool is_true(const std::optional<std::string>& value) {
  if (!value) return false;
  const auto v = trim_unicode_space(*value);
  return v == "1" || ascii_iequals(v, "true") || ascii_iequals(v, "yes");
}

struct TextSetting {
  const char* key;       // member of config/installation.json and of the console's JSON
  const char* variable;  // environment variable that replaces it; nothing: fixed when built
  std::string Installation::*member;
  bool base;  // a base address: paths are appended to it, so a trailing "/" is dropped
};

// A row here is enough for a text to be read from the JSON and its variable; the console sees it
// once its key is in kConsoleTextKeys too.
constexpr TextSetting kTextSettings[] = {
    {"remoteBase", "CORVANE_REMOTE_BASE", &Installation::remote_base, true},
    {"brandmeisterApiBase", "CORVANE_BRANDMEISTER_API_BASE", &Installation::brandmeister_api_base, true},
    {"brandmeisterFeedBase", "CORVANE_BRANDMEISTER_FEED_BASE", &Installation::brandmeister_feed_base, true},
    {"ysfDirectoryUrl", "CORVANE_YSF_DIRECTORY_URL", &Installation::ysf_directory_url, false},
    {"gridServiceBase", "CORVANE_GRID_SERVICE_BASE", &Installation::grid_service_base, true},
    {"positionServiceBase", "CORVANE_POSITION_SERVICE_BASE", &Installation::position_service_base, true},
    {"downloadPage", "CORVANE_DOWNLOAD_PAGE", &Installation::download_page, false},
    // Whoever could swap the key could sign packages themselves.
    {"updatePublicKey", nullptr, &Installation::update_public_key, false},
    {"supportContact", "CORVANE_SUPPORT_CONTACT", &Installation::support_contact, false},
    {"reflectorsFile", "CORVANE_REFLECTORS_FILE", &Installation::reflectors_file, false},
};
constexpr const char* kUpdateHostsKey = "updateHosts";
constexpr const char* kUpdateHostsVariable = "CORVANE_UPDATE_HOSTS";

// What the console reads, in the order of its reply; the host's own values stay out.
constexpr const char* kConsoleTextKeys[] = {"remoteBase",          "brandmeisterFeedBase", "ysfDirectoryUrl",
                                            "gridServiceBase",     "positionServiceBase",  "downloadPage",
                                            "supportContact"};

// Invalid bytes are replaced first because the trimming expects valid UTF-8. With `base`, "
// host/api// " becomes "host/api", and a value of slashes alone becomes empty.
std::string cleaned(std::string_view raw, bool base) {
  const std::string text = utf8_lossy(raw);
  std::string_view value = trim_unicode_space(text);
  if (base) {
    while (!value.empty() && value.back() == '/') value.remove_suffix(1);
  }
  // Copied, because `value` only points into the local `text`.
  return std::string(value);
}

void add_host(std::vector<std::string>& hosts, std::string_view raw) {
  const std::string host = cleaned(raw, false);
  if (!host.empty()) hosts.push_back(host);
}

// "a, b" is cut into "a", "" and "b"; add_host drops the empty piece, so separators may be
// repeated or mixed.
std::vector<std::string> hosts_from_text(std::string_view text) {
  std::vector<std::string> hosts;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = text.find_first_of(", \t\r\n", start);
    add_host(hosts, text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return hosts;
}

// Null for an unknown key. installation_console_json uses the result unchecked, so every key in
// kConsoleTextKeys must have a row in kTextSettings.
const TextSetting* text_setting(std::string_view key) {
  for (const auto& setting : kTextSettings) {
    if (key == setting.key) return &setting;
  }
  return nullptr;
}

}  // namespace

Installation installation_from_json(std::string_view json_text) {
  Installation installation;
  // Without exceptions a syntax error gives a discarded value, which is not an object, so broken
  // text ends as an installation with all members empty.
  const auto json = nlohmann::json::parse(json_text, nullptr, /*allow_exceptions=*/false);
  if (!json.is_object()) return installation;
  for (const auto& setting : kTextSettings) {
    const auto found = json.find(setting.key);
    if (found != json.end() && found->is_string()) {
      installation.*setting.member = cleaned(found->get_ref<const std::string&>(), setting.base);
    }
  }
  const auto hosts = json.find(kUpdateHostsKey);
  if (hosts != json.end() && hosts->is_array()) {
    for (const auto& host : *hosts) {
      if (host.is_string()) add_host(installation.update_hosts, host.get_ref<const std::string&>());
    }
  }
  return installation;
}

Installation built_in_installation() {
  Installation installation = installation_from_json(kInstallationDefaultsJson);
  installation.reflectors = built_in_reflectors();
  return installation;
}

std::string installation_console_json(const Installation& installation) {
  nlohmann::ordered_json reply;
  reply["ok"] = true;
  // The ordered JSON type keeps members in the order they are added, so the sequence of these
  // statements is the sequence in the reply.
  for (const char* key : kConsoleTextKeys) reply[key] = installation.*(text_setting(key)->member);
  reply[kUpdateHostsKey] = installation.update_hosts;
  reply["reflectors"] = installation.reflectors.tables;
  if (installation.reflectors.problem.empty()) {
    reply["reflectorsProblem"] = nullptr;
  } else {
    reply["reflectorsProblem"] = {{"file", installation.reflectors.file}, {"problem", installation.reflectors.problem}};
  }
  // The default handler throws on invalid UTF-8; this one writes a replacement character, so a
  // stray byte in a file name or table cannot lose the whole reply.
  return reply.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<std::string> environment_value(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

namespace {

// A whole number of seconds from 1 to `most`; nothing for any other text.
std::optional<std::chrono::seconds> whole_seconds(const std::optional<std::string>& value, long long most) {
  if (!value) return std::nullopt;
  long long seconds = 0;
  const std::string_view text = trim_unicode_space(*value);
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  // The number must fill the trimmed text: " 90 " gives 90, while "90s" stops early, "+90" does
  // not parse and a value too big for the type reports an error.
  if (ec != std::errc() || end != text.data() + text.size() || seconds < 1 || seconds > most) return std::nullopt;
  return std::chrono::seconds(seconds);
}

}  // namespace

Settings Settings::from(const Lookup& lookup) {
  Settings s;
  s.serve_only = is_true(lookup("CORVANE_SERVE_ONLY"));
  s.installation = built_in_installation();
  // A variable that is set replaces the built-in value, even when empty: that turns a service off.
  for (const auto& setting : kTextSettings) {
    if (setting.variable == nullptr) continue;
    if (const auto value = lookup(setting.variable)) s.installation.*setting.member = cleaned(*value, setting.base);
  }
  // A variable that is set but empty gives an empty list here; it does not bring back the built-in
  // hosts.
  if (const auto value = lookup(kUpdateHostsVariable)) s.installation.update_hosts = hosts_from_text(*value);
  if (const auto seconds = whole_seconds(lookup("CORVANE_UPDATE_DOWNLOAD_LIMIT"), 86400)) s.update_download_limit = *seconds;
  if (const auto seconds = whole_seconds(lookup("CORVANE_UPDATE_START_LIMIT"), 3600)) s.update_start_limit = *seconds;
  // Must follow the loop above, since a variable may have named or cleared the file. With no file
  // the built-in tables stay.
  if (!s.installation.reflectors_file.empty()) s.installation.reflectors = load_reflectors(s.installation.reflectors_file);
  return s;
}

Settings Settings::from_environment() { return from(environment_value); }

}  // namespace corvane
