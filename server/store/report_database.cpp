#include "server/store/report_database.h"

namespace AdServer {

bool ReportDatabase::CommitInOneTransaction(const char* begin,
                                            const std::vector<ReportRecord*>& batch,
                                            std::string* error) {
  if (!Execute(begin, error)) return false;
  bool ok = true;
  for (ReportRecord* record : batch) {
    ok = InsertOne(record, error);
    if (!ok) break;
  }
  if (ok && Execute("COMMIT", error)) return true;
  std::string ignored;
  Execute("ROLLBACK", &ignored);
  return false;
}

}  // namespace AdServer
