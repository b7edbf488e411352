#include "server/store/report_database.h"

#include <algorithm>
#include <chrono>

namespace AdServer {
namespace {

std::int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

void ReportDatabase::AttemptStarted() { attempt_at_ms_ = std::max<std::int64_t>(SteadyMs(), 1); }

std::int64_t ReportDatabase::AttemptAgeMs() const {
  const std::int64_t at = attempt_at_ms_;
  return at == 0 ? 0 : SteadyMs() - at;
}

bool ReportDatabase::CommitInOneTransaction(const char* begin,
                                            const std::vector<ReportRecord*>& batch,
                                            std::string* error) {
  if (!Execute(begin, error)) return false;
  bool ok = true;
  for (ReportRecord* record : batch) {
    ok = InsertOne(record, error);
    if (!ok) break;
  }
  ok = ok && AddBatchRollUps(batch, error);
  if (ok && Execute("COMMIT", error)) return true;
  std::string ignored;
  Execute("ROLLBACK", &ignored);
  return false;
}

}  // namespace AdServer
