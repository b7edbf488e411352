// The report store's cases as one table, run against each backend: a
// backend says how to make a fresh store location and how to run a
// statement on a connection of its own (to make its commits fail).
#ifndef QUIBEX_SERVER_STORE_TESTING_REPORT_STORE_TABLE_H_
#define QUIBEX_SERVER_STORE_TESTING_REPORT_STORE_TABLE_H_

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "ade/message.h"
#include "server/store/report_store.h"

namespace AdServer {
namespace test {

struct StoreBackend {
  std::string name;
  // A location no case has used yet, where a store can be opened.
  std::function<std::string()> fresh_location;
  // Runs `sql` on a connection of its own to `location`.
  std::function<bool(const std::string& location, const std::string& sql, std::string* error)>
      execute;
  // Statements that make every insert into "displays" fail, and undo that.
  std::string refuse_displays_sql;
  std::string allow_displays_sql;
};

class ReportStoreTable : public ::testing::TestWithParam<const StoreBackend*> {
 protected:
  void SetUp() override;
  std::unique_ptr<ReportStore> Reopen();

  std::string location_;
  std::unique_ptr<ReportStore> store_;
};

// A display report entry of place "P1" and content "banner.gif" with these
// texts.
ADE::DisplayReport Entry(const std::string& fraction, const std::string& size_ratio,
                         const std::string& display_ms);
// A report message of one display report, with its bytes.
ADE::Message ReportMessage(const std::string& report_id, const std::string& place,
                           const std::string& display_ms);
std::string Bytes(const ADE::Message& m);

}  // namespace test
}  // namespace AdServer

#endif  // QUIBEX_SERVER_STORE_TESTING_REPORT_STORE_TABLE_H_
