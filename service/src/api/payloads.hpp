#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "storage/storage.hpp"

namespace corvane::service {

// A value read from a request, or the error text that tells the sender what is wrong with it.
template <class T>
struct Parsed {
  std::optional<T> value;
  std::string error;

  static Parsed fail(std::string why) { return {std::nullopt, std::move(why)}; }
  explicit operator bool() const { return value.has_value(); }
};

constexpr std::size_t kMaxJsonDepth = 64;
constexpr std::size_t kMaxRecordsPerSave = 20000;
constexpr std::size_t kMaxActivityIdLength = 100;

// POST /api/checkins body: activityId, activityConfig, records, profileStats, client.
Parsed<ActivitySave> parse_checkins(std::string_view body);

// POST /api/profiles/register body: callsign, cracCertificate, qth, repeater.
Parsed<RegistrationRequest> parse_registration(std::string_view body);

// POST /api/client-events body, reduced to the counters it feeds; day is the UTC day of receipt.
Parsed<EventKey> parse_client_event(std::string_view body, const std::string& day);

// Usage events are counted only for the names the console sends.
bool is_console_event(std::string_view name);
// A UTC time in the console's form, 2024-03-24T12:00:00.000Z.
bool is_utc_iso(std::string_view text);

// Callsign text as registrations keep it: upper case, blanks removed; empty when unusable.
std::string registration_callsign(std::string_view text);

// The verification key file that the operator imports: two-blank indentation, members in order.
std::string key_file_text(const std::string& callsign, const std::string& key, const std::string& issued_at);

}  // namespace corvane::service
