#pragma once

#include <memory>
#include <string>

#include "dashboards/fetcher.hpp"
#include "dashboards/last_heard.hpp"
#include "dashboards/ttl_cache.hpp"
#include "http/envelope.hpp"

namespace corvane::service {

// GET /api/ysf/last-heard and /api/dstar/last-heard: fetch (through the cache), parse, answer
// {"ok":true,"rows":[...]} or {"ok":false,"error":...}.
class DashboardReader {
 public:
  DashboardReader(std::shared_ptr<const DashboardFetcher> fetcher, Clock::duration keep,
                  TtlCache<int>::Now now = Clock::now);

  Reply ysf(const std::string& url);
  Reply dstar(const std::string& url, const std::string& module);

 private:
  struct YsfOutcome {
    std::optional<FetchFailure> failure;
    std::vector<YsfRow> rows;
  };
  struct DstarOutcome {
    std::optional<FetchFailure> failure;
    std::vector<DstarRow> rows;  // every module
  };

  std::shared_ptr<const DashboardFetcher> fetcher_;
  TtlCache<std::shared_ptr<const YsfOutcome>> ysf_cache_;
  TtlCache<std::shared_ptr<const DstarOutcome>> dstar_cache_;
};

Json ysf_rows_json(const std::vector<YsfRow>& rows);
Json dstar_rows_json(const std::vector<DstarRow>& rows);

}  // namespace corvane::service
