#include "dashboards/reader.hpp"

#include "dashboards/large_stack.hpp"
#include "util.hpp"

namespace corvane::service {

DashboardReader::DashboardReader(std::shared_ptr<const DashboardFetcher> fetcher, Clock::duration keep,
                                 TtlCache<int>::Now now)
    : fetcher_(std::move(fetcher)), ysf_cache_(keep, now), dstar_cache_(keep, now) {}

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
  const auto outcome = ysf_cache_.get(*address.value, [&] {
    auto result = std::make_shared<YsfOutcome>();
    auto page = fetcher_->fetch(*address.value);
    if (page.failure) {
      result->failure = page.failure;
      return std::shared_ptr<const YsfOutcome>(result);
    }
    run_on_large_stack([&] {
      auto parsed = parse_ysf_dashboard(page.body);
      if (parsed) result->rows = std::move(*parsed.value);
      else result->failure = FetchFailure{502, parsed.error};
    });
    return std::shared_ptr<const YsfOutcome>(result);
  });
  if (outcome->failure) return error_reply(outcome->failure->status, outcome->failure->error);
  Json rows = ysf_rows_json(outcome->rows);
  return ok_reply(Json{{"rows", std::move(rows)}});
}

Reply DashboardReader::dstar(const std::string& url, const std::string& module) {
  const std::string m = upper_ascii(trim(module));
  if (m.size() != 1 || m[0] < 'A' || m[0] > 'Z') {
    return error_reply(400, both("module 必须是一个字母", "module must be one letter."));
  }
  const auto address = dashboard_address(url);
  if (!address) return error_reply(400, address.error);
  const auto outcome = dstar_cache_.get(*address.value, [&] {
    auto result = std::make_shared<DstarOutcome>();
    auto page = fetcher_->fetch(*address.value);
    if (page.failure) {
      result->failure = page.failure;
      return std::shared_ptr<const DstarOutcome>(result);
    }
    run_on_large_stack([&] {
      auto parsed = parse_dstar_dashboard(page.body);
      if (parsed) result->rows = std::move(*parsed.value);
      else result->failure = FetchFailure{502, parsed.error};
    });
    return std::shared_ptr<const DstarOutcome>(result);
  });
  if (outcome->failure) return error_reply(outcome->failure->status, outcome->failure->error);
  Json rows = dstar_rows_json(rows_of_module(outcome->rows, m[0]));
  return ok_reply(Json{{"rows", std::move(rows)}});
}

}  // namespace corvane::service
