#pragma once

#include <functional>
#include <memory>
#include <semaphore>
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
  // Dashboards read at the same time, and pages parsed at the same time (a page of 1 MiB takes
  // gumbo tens of megabytes): beyond these, requests wait, and after the fetch time-out give up.
  static constexpr std::ptrdiff_t kConcurrentFetches = 16;
  static constexpr std::ptrdiff_t kConcurrentParses = 4;

  DashboardReader(std::shared_ptr<const DashboardFetcher> fetcher, Clock::duration keep,
                  Clock::duration wait_limit, TtlCache<int>::Now now = Clock::now);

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

  template <class Outcome>
  std::shared_ptr<const Outcome> read(const std::string& address,
                                      const std::function<void(const std::string& page, Outcome& into)>& parse);

  std::shared_ptr<const DashboardFetcher> fetcher_;
  Clock::duration wait_limit_;
  std::counting_semaphore<kConcurrentFetches> fetch_slots_{kConcurrentFetches};
  std::counting_semaphore<kConcurrentParses> parse_slots_{kConcurrentParses};
  TtlCache<std::shared_ptr<const YsfOutcome>> ysf_cache_;
  TtlCache<std::shared_ptr<const DstarOutcome>> dstar_cache_;
};

Json ysf_rows_json(const std::vector<YsfRow>& rows);
Json dstar_rows_json(const std::vector<DstarRow>& rows);

}  // namespace corvane::service
