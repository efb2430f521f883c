/*
 * Answers the two last-heard requests. ysf and dstar check their input, ask their cache for the
 * outcome of the address and turn its rows into JSON; the callback they give the cache runs read,
 * which fetches the page and parses it on a large stack. A failed fetch or parse is an ordinary
 * outcome carrying a status and a message, while a lack of free slots is thrown as Busy and
 * answered with 503.
 */
#include "dashboards/reader.hpp"

#include "dashboards/large_stack.hpp"
#include "util.hpp"

namespace corvane::service {
namespace {

// Thrown by read through the cache and caught in ysf and dstar; other exceptions pass on to their
// callers.
struct Busy {};

Reply busy_reply() {
  return error_reply(503, both("Dashboard 读取繁忙，请稍后重试", "Too many dashboards are being read. Try again shortly."));
}

}  // namespace

DashboardReader::DashboardReader(std::shared_ptr<const DashboardFetcher> fetcher, Clock::duration keep,
                                 Clock::duration wait_limit, TtlCache<int>::Now now)
    : fetcher_(std::move(fetcher)), wait_limit_(wait_limit), ysf_cache_(keep, now), dstar_cache_(keep, now) {}

template <class Outcome>
std::shared_ptr<const Outcome> DashboardReader::read(
    const std::string& address, const std::function<void(const std::string& page, Outcome& into)>& parse) {
  auto result = std::make_shared<Outcome>();
  // Thrown, not returned: the cache keeps no exception, so the next request tries again.
  if (!fetch_slots_.try_acquire_for(wait_limit_)) throw Busy{};
  FetchResult page;
  // The semaphore has no guard object, so both ways out must release; a slot missed here would be
  // lost for good.
  try {
    page = fetcher_->fetch(address);
  } catch (...) {
    fetch_slots_.release();
    throw;
  }
  // Given back before a parse slot is asked for, so requests queuing to parse do not hold up
  // fetches. Each wait has its own limit, so one request may wait up to twice wait_limit_.
  fetch_slots_.release();
  if (page.failure) {
    result->failure = page.failure;
    return result;
  }
  if (!parse_slots_.try_acquire_for(wait_limit_)) throw Busy{};
  try {
    // The lambda may refer to locals because run_on_large_stack waits for its thread; what parse
    // throws arrives in the catch below.
    run_on_large_stack([&] { parse(page.body, *result); });
  } catch (...) {
    parse_slots_.release();
    throw;
  }
  parse_slots_.release();
  return result;
}

Json ysf_rows_json(const std::vector<YsfRow>& rows) {
  Json out = Json::array();
  for (const auto& r : rows) {
    Json row = Json::object();
    row["callsign"] = r.callsign;
    row["timeText"] = r.time_text;
    row["status"] = r.status;
    row["radio"] = r.radio;
    row["gateway"] = r.gateway;
    row["target"] = r.target;
    row["stream"] = r.stream;
    out.push_back(std::move(row));
  }
  return out;
}

Json dstar_rows_json(const std::vector<DstarRow>& rows) {
  Json out = Json::array();
  for (const auto& r : rows) {
    Json row = Json::object();
    row["callsign"] = r.callsign;
    row["timeText"] = r.time_text;
    row["module"] = r.module;
    row["isSpeaking"] = r.is_speaking;
    row["suffix"] = r.suffix;
    row["via"] = r.via;
    out.push_back(std::move(row));
  }
  return out;
}

Reply DashboardReader::ysf(const std::string& url) {
  const auto address = dashboard_address(url);
  if (!address) return error_reply(400, address.error);
  std::shared_ptr<const YsfOutcome> outcome;
  try {
    outcome = ysf_cache_.get(*address.value, [&] {
      return read<YsfOutcome>(*address.value, [](const std::string& page, YsfOutcome& into) {
        auto parsed = parse_ysf_dashboard(page);
        if (parsed) into.rows = std::move(*parsed.value);
        else into.failure = FetchFailure{502, parsed.error};
      });
    });
  } catch (const Busy&) {
    return busy_reply();
  }
  if (outcome->failure) return error_reply(outcome->failure->status, outcome->failure->error);
  Json rows = ysf_rows_json(outcome->rows);
  return ok_reply(Json{{"rows", std::move(rows)}});
}

Reply DashboardReader::dstar(const std::string& url, const std::string& module) {
  const std::string m = upper_ascii(trim(module));
  // Blanks and case are already gone, so " c " passes as "C". The size is tested first, as m may
  // be empty.
  if (m.size() != 1 || m[0] < 'A' || m[0] > 'Z') {
    return error_reply(400, both("module 必须是一个字母", "module must be one letter."));
  }
  const auto address = dashboard_address(url);
  if (!address) return error_reply(400, address.error);
  std::shared_ptr<const DstarOutcome> outcome;
  try {
    // The key is the address without the module: the outcome holds the rows of all modules, so
    // requests for modules B and C of one reflector can share a page. The filter is applied
    // afterwards, to each reply.
    outcome = dstar_cache_.get(*address.value, [&] {
      return read<DstarOutcome>(*address.value, [](const std::string& page, DstarOutcome& into) {
        auto parsed = parse_dstar_dashboard(page);
        if (parsed) into.rows = std::move(*parsed.value);
        else into.failure = FetchFailure{502, parsed.error};
      });
    });
  } catch (const Busy&) {
    return busy_reply();
  }
  if (outcome->failure) return error_reply(outcome->failure->status, outcome->failure->error);
  Json rows = dstar_rows_json(rows_of_module(outcome->rows, m[0]));
  return ok_reply(Json{{"rows", std::move(rows)}});
}

}  // namespace corvane::service
