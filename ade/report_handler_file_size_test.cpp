// The report handler in a process whose files cannot grow past a limit, as on
// a full disk or under a quota: the report list stops growing while reports
// are still stored. POSIX only (the file-size limit of setrlimit).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>

#include "ade/file_utilities.h"
#include "ade/message.h"
#include "ade/report_handler.h"
#include "ade/testing/new_report.h"
#include "ade/testing/short_timings.h"
#include "ade/testing/test_ad_server.h"
#include "ade/text_utilities.h"
#include "cipher/passphrase_cipher.h"
#include "net/service.h"
#include "tests/support/printable.h"
#include "tests/support/test_folder.h"
#include "tests/support/wait.h"
#include "transport/service.h"

namespace ADE {
namespace {

const char kPhrase[] = "file size test phrase";
// Larger than a stored report, so that reports are still stored.
constexpr rlim_t kFileSizeLimit = 4096;
constexpr int kReports = 5;

std::string Contents(const std::string& path) {
  int length = 0;
  platform::MallocBuffer bytes = ReadWholeFile(path, length);
  if (bytes == nullptr) return "(none)";
  return std::string(reinterpret_cast<const char*>(bytes.get()), static_cast<std::size_t>(length));
}

// Takes reports over in a child process under the file-size limit. SIGXFSZ
// is ignored, so that a write past the limit fails instead of ending the
// process; the handler is never started, as with the server out of reach.
void StoreUnderTheLimit(const std::string& folder) {
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{kFileSizeLimit, kFileSizeLimit};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(3);
    Transport::SetPassPhrase(kPhrase);
    ReportHandler handler;
    handler.SetFolder(folder);
    for (int n = 0; n < kReports; ++n)
      handler.AddReport(test::NewReport("limited-" + IntToText(n)));
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(ReportFileSizeTest, ReportsStoredWhileTheListCannotGrowAreSentAtTheNextStart) {
  QuibexTest::TestFolder dir;
  // A list a few bytes short of the limit: the next line is cut short, and
  // no later one fits. Its lines name no stored report.
  std::string list;
  while (list.size() + 14 <= kFileSizeLimit - 8) list += "1000000000000\n";
  ASSERT_TRUE(
      WriteWholeFile(dir.File("ri_REPORTS"), list.data(), static_cast<int>(list.size()), false));
  StoreUnderTheLimit(dir.folder());
  const std::string after = Contents(dir.File("ri_REPORTS"));
  EXPECT_TRUE(after == list) << "the list ends in "
                             << QuibexTest::Printable(
                                    after.substr(after.size() > 20 ? after.size() - 20 : 0));

  Transport::SetPassPhrase(kPhrase);
  NET::Service network;
  ASSERT_TRUE(network.Init());
  Transport::Service transport;
  ASSERT_TRUE(transport.Init(&network));
  test::TestAdServer server;
  ASSERT_TRUE(server.Start());
  server.SetResponder([](const Message& request) {
    Message reply(kReportKind, "", "SERVER", kProtocolVersion);
    reply.reportId = request.reportId;
    return test::ReplyWith(reply);
  });
  ReportHandler handler(test::ShortTimings());
  handler.SetFolder(dir.folder());
  ASSERT_TRUE(handler.Start(&transport, "DUNVIKCOMMON", kProtocolVersion, "", 0, "127.0.0.1",
                            server.port()));
  EXPECT_TRUE(server.WaitForAnswers(kReports)) << server.AnswerCount() << " of " << kReports;
  EXPECT_TRUE(QuibexTest::WaitUntil([&] { return Contents(dir.File("ri_REPORTS")).empty(); }));
  handler.Stop();
  server.Stop();
  transport.Shutdown();
  network.Shutdown();
  Transport::ClearPassPhrase();

  std::set<std::string> sent;
  for (const auto& request : server.Requests()) {
    sent.insert(std::string(request.message.blob2.begin(), request.message.blob2.end()));
  }
  std::set<std::string> expected;
  for (int n = 0; n < kReports; ++n) expected.insert("limited-" + IntToText(n));
  EXPECT_EQ(sent, expected);
}

}  // namespace
}  // namespace ADE
