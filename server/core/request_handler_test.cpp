#include "server/core/request_handler.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "tests/support/printable.h"
#include "tests/support/test_folder.h"

namespace AdServer {
namespace {

std::string Bytes(const ADE::Message& m) {
  std::string out;
  m.SerializeTo(out);
  return out;
}

ADE::Message Request(std::int32_t kind) {
  return ADE::Message(kind, "", "DUNVIKCOMMON", ADE::kProtocolVersion);
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

class RequestHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(banners_);
    WriteFile(banners_ + "/top.gif", std::string("GIF89a\0\1\2", 9));
    WriteFile(top_.File("secret"), "outside the banner folder");
    std::filesystem::create_symlink(top_.File("secret"), banners_ + "/link.gif");
    std::filesystem::create_directory(banners_ + "/folder.gif");
    ADE::BannerItem item;
    item.placeId = "P1";
    item.contentName = "top.gif";
    item.startTime = "01.01.2009 00:00:00";
    item.endTime = "31.12.2099 23:59:59";
    zones_["MAIN"] = {item, item};
    zones_["MAIN"][1].placeId = "P2";
    std::string error;
    store_ = ReportStore::Open(top_.File("r.db"), &error);
    ASSERT_NE(store_, nullptr) << error;
    handler_ = std::make_unique<RequestHandler>(&zones_, banners_, store_.get(), 100);
  }

  Outcome Handle(const std::string& bytes) {
    return handler_->Handle(bytes.data(), static_cast<int>(bytes.size()), "127.0.0.1");
  }
  // The reply of an outcome that must not be a refusal.
  ADE::Message Reply(const Outcome& outcome) {
    EXPECT_FALSE(outcome.refused) << outcome.result;
    return ADE::Message(outcome.reply.data(), static_cast<int>(outcome.reply.size()));
  }
  Outcome FileRequest(const std::string& name) {
    ADE::Message request = Request(ADE::kFileKind);
    request.placeId = "P1";
    request.contentName = name;
    return Handle(Bytes(request));
  }

  QuibexTest::TestFolder top_;
  const std::string banners_ = top_.File("banners");
  ZoneTable zones_;
  std::unique_ptr<ReportStore> store_;
  std::unique_ptr<RequestHandler> handler_;
};

TEST_F(RequestHandlerTest, ZoneReplyCarriesTheZonesItemsAndAnUnknownZoneGetsNone) {
  ADE::Message request = Request(ADE::kZoneKind);
  request.zone = "MAIN";
  const ADE::Message reply = Reply(Handle(Bytes(request)));
  EXPECT_EQ(reply.kind, ADE::kZoneKind);
  EXPECT_EQ(reply.version, "1.3");
  EXPECT_EQ(reply.zone, "MAIN");
  EXPECT_EQ(reply.bannerItems, zones_["MAIN"]);

  request.zone = "ELSEWHERE";
  const ADE::Message empty = Reply(Handle(Bytes(request)));
  EXPECT_EQ(empty.kind, ADE::kZoneKind);
  EXPECT_EQ(empty.zone, "ELSEWHERE");
  EXPECT_TRUE(empty.bannerItems.empty());
}

TEST_F(RequestHandlerTest, FileReplyCarriesTheBytesAndTheContentName) {
  const ADE::Message reply = Reply(FileRequest("top.gif"));
  EXPECT_EQ(reply.kind, ADE::kFileKind);
  EXPECT_EQ(reply.contentName, "top.gif");
  EXPECT_EQ(std::string(reply.blob1.begin(), reply.blob1.end()), std::string("GIF89a\0\1\2", 9));
}

TEST_F(RequestHandlerTest, FileThatCannotBeServedGetsAnEmptyReply) {
  WriteFile(banners_ + "/huge.gif", std::string(101, 'x'));  // above the limit of 100
  for (const char* name : {"missing.gif", "link.gif", "folder.gif", "huge.gif"}) {
    const ADE::Message reply = Reply(FileRequest(name));
    EXPECT_EQ(reply.kind, ADE::kFileKind) << name;
    EXPECT_EQ(reply.contentName, name);
    EXPECT_TRUE(reply.blob1.empty()) << name;
  }
}

TEST_F(RequestHandlerTest, NameThatIsNotAPlainFileNameIsRefused) {
  const std::string outside = "../secret";
  for (const std::string& name :
       {outside, top_.File("secret"), std::string("..\\secret"), std::string("c:secret"),
        std::string(".."), std::string(""), std::string("a\0b", 3)}) {
    const Outcome outcome = FileRequest(name);
    EXPECT_TRUE(outcome.refused) << QuibexTest::Printable(name);
    EXPECT_TRUE(outcome.reply.empty());
    EXPECT_EQ(outcome.result, "refused: not a plain file name");
  }
}

TEST_F(RequestHandlerTest, ReportIsAcknowledgedWithItsIdAfterRecordingAndAgainAsDuplicate) {
  ADE::Message report = Request(ADE::kReportKind);
  report.reportId = "200935749123";
  ADE::DisplayReport line;
  line.placeId = "P1";
  line.contentName = "top.gif";
  line.displayTime = "1000";
  report.AppendDisplayReport(line);
  const std::string bytes = Bytes(report);

  const Outcome first = Handle(bytes);
  const ADE::Message ack = Reply(first);
  EXPECT_EQ(ack.reportId, "200935749123");
  EXPECT_EQ(ack.version, "1.3");
  EXPECT_EQ(first.result, "recorded displays=1");
  std::int64_t messages = 0, displays = 0;
  ASSERT_TRUE(store_->CountsForTesting(&messages, &displays));
  EXPECT_EQ(messages, 1);

  const Outcome again = Handle(bytes);
  EXPECT_EQ(Reply(again).reportId, "200935749123");
  EXPECT_EQ(again.result, "duplicate, recorded before");
  ASSERT_TRUE(store_->CountsForTesting(&messages, &displays));
  EXPECT_EQ(messages, 1);
  EXPECT_EQ(displays, 1);
}

// The fault: two reports with 64 MiB of client data grew the database by
// 134 MB; texts were bounded only by the frame.
TEST_F(RequestHandlerTest, AReportAboveTheLimitsIsRefusedNotCut) {
  const ReportLimits limits;
  struct Case {
    const char* name;
    std::size_t client_data;
    std::size_t place_id;
    std::size_t report_id;
    bool refused;
  };
  const Case cases[] = {
      {"at_the_limits", limits.max_client_data_bytes, limits.max_text_bytes, limits.max_text_bytes,
       false},
      {"client_data_above", limits.max_client_data_bytes + 1, 2, 2, true},
      {"entry_text_above", 10, limits.max_text_bytes + 1, 2, true},
      {"message_text_above", 10, 2, limits.max_text_bytes + 1, true},
  };
  int recorded = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ADE::Message report = Request(ADE::kReportKind);
    report.reportId = std::string(c.report_id, '7');
    ADE::DisplayReport line;
    line.placeId = std::string(c.place_id, 'P');
    line.displayTime = c.name;  // a report of its own for each case
    report.AppendDisplayReport(line);
    const std::string data(c.client_data, 'd');
    report.SetBlob2(data.data(), static_cast<int>(data.size()));
    const Outcome outcome = Handle(Bytes(report));
    EXPECT_EQ(outcome.refused, c.refused) << outcome.result;
    if (c.refused) {
      EXPECT_NE(outcome.result.find(", above "), std::string::npos) << outcome.result;
    } else {
      ++recorded;
    }
  }
  std::int64_t messages = 0, displays = 0;
  ASSERT_TRUE(store_->CountsForTesting(&messages, &displays));
  EXPECT_EQ(messages, recorded);
}

TEST_F(RequestHandlerTest, AnythingElseIsRefused) {
  ADE::Message old_version(ADE::kZoneKind, "", "DUNVIKCOMMON", "1.2");
  old_version.zone = "MAIN";
  ADE::Message empty_report = Request(ADE::kReportKind);
  empty_report.reportId = "1";
  const std::string cases[] = {"",
                               "garbage that is no message",
                               std::string("\x01\x03", 2),
                               Bytes(old_version),
                               Bytes(Request(9)),
                               Bytes(Request(-2)),
                               Bytes(empty_report),
                               Bytes(ADE::Message())};
  for (const std::string& bytes : cases) {
    const Outcome outcome = Handle(bytes);
    EXPECT_TRUE(outcome.refused) << QuibexTest::Printable(bytes);
    EXPECT_TRUE(outcome.reply.empty());
  }
  std::int64_t messages = 0, displays = 0;
  ASSERT_TRUE(store_->CountsForTesting(&messages, &displays));
  EXPECT_EQ(messages, 0);
}

}  // namespace
}  // namespace AdServer
