/*
 * Feeds serialized request messages to a request handler and checks the replies, the refusals and
 * what the report store then holds. The fixture builds a temporary banner folder, a report store
 * and a handler, whose banners come from the folder, from a cache or from a campaign made of a
 * snapshot. A test fills a message, turns it into bytes, passes them on and reads the outcome back
 * as a message, whether it came as plain bytes or as an encrypted frame. The pass phrase has to be
 * set before the cache or the campaign is made, and the same zones and banner bytes must be set up
 * for both forms.
 */
#include "server/core/request_handler.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "cipher/passphrase_cipher.h"
#include "tests/support/printable.h"
#include "tests/support/test_folder.h"

namespace AdServer {
namespace {

std::string Bytes(const ADE::Message& m) {
  std::string out;
  m.SerializeTo(out);
  return out;
}

// Carries the current protocol version, so that a refusal in a test comes from what the test
// itself changed and not from the version.
ADE::Message Request(std::int32_t kind) {
  return ADE::Message(kind, "", "DUNVIKCOMMON", ADE::kProtocolVersion);
}

// Binary mode keeps the bytes as they are. The stream is a temporary that closes at the end of the
// statement, so the file is complete on return.
void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Where the banners come from: every case runs three times, and each must
// answer exactly the same.
enum class Banners {
  kFromTheFolder,  // read from the folder for each request
  kKept,           // kept in memory as their encrypted reply frame (banner_cache.h)
  kStored,         // zones and banners from a store's snapshot (served_campaign.h)
};

class RequestHandlerTest : public ::testing::TestWithParam<Banners> {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(banners_);
    // The count of 9 is needed: six letters and digits, then the bytes 0, 1 and 2. Without it the
    // string would end before the zero byte, at 6.
    WriteFile(banners_ + "/top.gif", std::string("GIF89a\0\1\2", 9));
    WriteFile(top_.File("secret"), "outside the banner folder");
    // Links to the file just written, whose 25 bytes are below the limit of 100, so its size
    // cannot be what gives an empty reply.
    std::filesystem::create_symlink(top_.File("secret"), banners_ + "/link.gif");
    std::filesystem::create_directory(banners_ + "/folder.gif");
    ADE::BannerItem item;
    item.placeId = "P1";
    item.contentName = "top.gif";
    item.startTime = "01.01.2009 00:00:00";
    item.endTime = "31.12.2099 23:59:59";
    item.minFraction = "0";
    item.minSizeRatio = "0";
    // Two items that differ in their place alone, so comparing the lists notices a lost, doubled
    // or swapped item.
    zones_["MAIN"] = {item, item};
    zones_["MAIN"][1].placeId = "P2";
    std::string error;
    store_ = ReportStore::Open(top_.File("r.db"), &error);
    ASSERT_NE(store_, nullptr) << error;
    // Comes before the cache, the campaign and the handler: a banner's frame is encrypted with
    // this phrase, and Reply decrypts the frame with it.
    Transport::SetPassPhrase("request handler test phrase");
    if (GetParam() == Banners::kKept) {
      // With a cache the handler takes folder and size limit from it, so both must equal what the
      // handler gets below, or the runs would answer differently.
      kept_ = std::make_unique<BannerCache>(banners_, 100, 1 << 20);
    }
    if (GetParam() == Banners::kStored) {
      campaign_ = std::make_unique<CampaignSlot>(StoredCampaign());
      handler_ = std::make_unique<RequestHandler>(campaign_.get(), "", store_.get(), 100);
      return;
    }
    // In the folder run kept_ is still empty and its get() gives null, so this one call makes the
    // handler for both runs that use the folder.
    handler_ = std::make_unique<RequestHandler>(&zones_, banners_, store_.get(), 100,
                                                ReportLimits(), nullptr, kept_.get());
  }
  // The zones above, and the banner and one above the limit, as a store
  // holds them.
  std::shared_ptr<const ServedCampaign> StoredCampaign() {
    CampaignSnapshot snapshot;
    snapshot.version = 1;
    StoredItem item;
    item.place = "P1";
    item.content = "top.gif";
    // Milliseconds since 1970 in UTC. The year 2100 starts at 4102444800000, and one second less
    // is the end below. The zone test compares the reply with the text dates in SetUp, so both
    // forms must name the same second.
    item.start_ms = 1230768000000;  // 01.01.2009 00:00:00
    item.end_ms = 4102444799000;    // 31.12.2099 23:59:59
    snapshot.zones["MAIN"] = {item, item};
    snapshot.zones["MAIN"][1].place = "P2";
    snapshot.banners["top.gif"].bytes = std::string("GIF89a\0\1\2", 9);
    // One byte above the limit of 100 given to CampaignOfSnapshot, which must still succeed: one
    // banner that is too large may not cost the whole campaign.
    snapshot.banners["huge.gif"].bytes = std::string(101, 'x');
    auto campaign = std::make_shared<ServedCampaign>();
    std::string error;
    // EXPECT and not ASSERT, because ASSERT returns without a value and so does not compile in a
    // function that returns one.
    EXPECT_TRUE(CampaignOfSnapshot(snapshot, nullptr, 100, campaign.get(), &error)) << error;
    return campaign;
  }
  // The phrase is not held by the fixture, so it would otherwise outlast this test.
  void TearDown() override { Transport::ClearPassPhrase(); }

  Outcome Handle(const std::string& bytes) {
    return handler_->Handle(bytes.data(), static_cast<int>(bytes.size()), "127.0.0.1");
  }
  // The reply of an outcome that must not be a refusal (decrypted from its
  // frame when it comes as one).
  ADE::Message Reply(const Outcome& outcome) {
    EXPECT_FALSE(outcome.refused) << outcome.result;
    if (outcome.frame == nullptr) {
      return ADE::Message(outcome.reply.data(), static_cast<int>(outcome.reply.size()));
    }
    EXPECT_TRUE(outcome.reply.empty());
    // The frame starts with a length field of 4 bytes, which is not encrypted: a frame of 104
    // bytes leaves 100 to decrypt.
    const int length = static_cast<int>(outcome.frame->size()) - 4;
    const Transport::CipherBuffer plain =
        Transport::DecryptBuffer(outcome.frame->data() + 4, length);
    // The plain text is as long as the encrypted one, so the same length serves for parsing. When
    // decryption fails, a default message is returned instead of reading through null.
    return plain == nullptr ? ADE::Message() : ADE::Message(plain.get(), length);
  }
  Outcome FileRequest(const std::string& name) {
    ADE::Message request = Request(ADE::kFileKind);
    request.placeId = "P1";
    request.contentName = name;
    return Handle(Bytes(request));
  }

  // Members are destroyed from last to first: the handler goes before the campaign, cache and
  // store it borrows, and the folder goes last, after the store's database is closed. banners_ is
  // also made from top_, so it must follow it.
  QuibexTest::TestFolder top_;
  const std::string banners_ = top_.File("banners");
  ZoneTable zones_;
  std::unique_ptr<ReportStore> store_;
  std::unique_ptr<BannerCache> kept_;
  std::unique_ptr<CampaignSlot> campaign_;
  std::unique_ptr<RequestHandler> handler_;
};

INSTANTIATE_TEST_SUITE_P(Banners, RequestHandlerTest,
                         ::testing::Values(Banners::kFromTheFolder, Banners::kKept,
                                           Banners::kStored),
                         [](const ::testing::TestParamInfo<Banners>& info) {
                           // Gives the runs readable names in the test output, where they would
                           // otherwise be numbered. The names must be unique.
                           return info.param == Banners::kKept     ? "Kept"
                                  : info.param == Banners::kStored ? "Stored"
                                                                   : "FromTheFolder";
                         });

TEST_P(RequestHandlerTest, ZoneReplyCarriesTheZonesItemsAndAnUnknownZoneGetsNone) {
  ADE::Message request = Request(ADE::kZoneKind);
  request.zone = "MAIN";
  const ADE::Message reply = Reply(Handle(Bytes(request)));
  EXPECT_EQ(reply.kind, ADE::kZoneKind);
  // Written out instead of using the constant, so that a changed protocol version fails here.
  EXPECT_EQ(reply.version, "1.3");
  EXPECT_EQ(reply.zone, "MAIN");
  EXPECT_EQ(reply.bannerItems, zones_["MAIN"]);

  // An unknown zone is not an error: the reply repeats the name asked for and has an empty list.
  request.zone = "ELSEWHERE";
  const ADE::Message empty = Reply(Handle(Bytes(request)));
  EXPECT_EQ(empty.kind, ADE::kZoneKind);
  EXPECT_EQ(empty.zone, "ELSEWHERE");
  EXPECT_TRUE(empty.bannerItems.empty());
}

TEST_P(RequestHandlerTest, FileReplyCarriesTheBytesAndTheContentName) {
  const ADE::Message reply = Reply(FileRequest("top.gif"));
  EXPECT_EQ(reply.kind, ADE::kFileKind);
  EXPECT_EQ(reply.contentName, "top.gif");
  EXPECT_EQ(std::string(reply.blob1.begin(), reply.blob1.end()), std::string("GIF89a\0\1\2", 9));
}

TEST_P(RequestHandlerTest, FileThatCannotBeServedGetsAnEmptyReply) {
  // For the folder and cache runs. The stored run finds its own huge.gif of 101 bytes in the
  // snapshot, and there the link and the folder are simply names it does not hold.
  WriteFile(banners_ + "/huge.gif", std::string(101, 'x'));  // above the limit of 100
  for (const char* name : {"missing.gif", "link.gif", "folder.gif", "huge.gif"}) {
    const ADE::Message reply = Reply(FileRequest(name));
    EXPECT_EQ(reply.kind, ADE::kFileKind) << name;
    EXPECT_EQ(reply.contentName, name);
    EXPECT_TRUE(reply.blob1.empty()) << name;
  }
}

TEST_P(RequestHandlerTest, NameThatIsNotAPlainFileNameIsRefused) {
  const std::string outside = "../secret";
  // The elements are spelled as std::string because the loop needs one type for the whole list.
  // The count of 3 keeps the zero byte and the b: without it the name would be "a", a plain name
  // that gets an empty reply and no refusal.
  for (const std::string& name :
       {outside, top_.File("secret"), std::string("..\\secret"), std::string("c:secret"),
        std::string(".."), std::string(""), std::string("a\0b", 3)}) {
    const Outcome outcome = FileRequest(name);
    EXPECT_TRUE(outcome.refused) << QuibexTest::Printable(name);
    EXPECT_TRUE(outcome.reply.empty());
    // The exact text shows that the name was the reason, since a request that failed to parse
    // would be refused as well.
    EXPECT_EQ(outcome.result, "refused: not a plain file name");
  }
}

TEST_P(RequestHandlerTest, ReportIsAcknowledgedWithItsIdAfterRecordingAndAgainAsDuplicate) {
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

  // The same bytes again, as from a client that never got the acknowledgement: it must get one
  // now, while the counts below stay at 1.
  const Outcome again = Handle(bytes);
  EXPECT_EQ(Reply(again).reportId, "200935749123");
  EXPECT_EQ(again.result, "duplicate, recorded before");
  ASSERT_TRUE(store_->CountsForTesting(&messages, &displays));
  EXPECT_EQ(messages, 1);
  EXPECT_EQ(displays, 1);
}

// The faults: reports handled together lost their order (an
// acknowledgement for another client's report), a refused one failed the
// whole batch, or one of two identical reports in a batch was stored twice.
TEST_P(RequestHandlerTest, ReportsHandledTogetherAreAnsweredEachInTheirOrder) {
  std::vector<ADE::Message> messages;
  for (const char* id : {"1001", "1002", "1001"}) {
    ADE::Message report = Request(ADE::kReportKind);
    report.reportId = id;
    ADE::DisplayReport line;
    line.placeId = "P1";
    line.contentName = "top.gif";
    line.displayTime = "500";
    report.AppendDisplayReport(line);
    messages.push_back(report);
  }
  messages.push_back(Request(ADE::kReportKind));  // no display report: refused
  std::vector<std::string> bytes;
  for (const ADE::Message& m : messages) bytes.push_back(Bytes(m));
  std::vector<ADE::Message> parsed;
  // Both vectors are filled before the next loop takes pointers into them, since a vector that
  // grows moves its elements and would leave the pointers dangling.
  for (const std::string& b : bytes) parsed.emplace_back(b.data(), static_cast<int>(b.size()));
  const std::string peer = "127.0.0.1";
  std::vector<ReportRequest> requests;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    requests.push_back({&parsed[i], bytes[i].data(), static_cast<int>(bytes[i].size()), &peer});
  }
  const std::vector<Outcome> outcomes = handler_->HandleReports(requests);
  // Stops the test here on a wrong count, before the indexing below could run past the end.
  ASSERT_EQ(outcomes.size(), 4u);
  EXPECT_EQ(Reply(outcomes[0]).reportId, "1001");
  EXPECT_EQ(Reply(outcomes[1]).reportId, "1002");
  EXPECT_EQ(Reply(outcomes[2]).reportId, "1001");
  EXPECT_TRUE(outcomes[3].refused);
  EXPECT_EQ(outcomes[3].result, "refused: no display report");
  std::int64_t stored = 0, displays = 0;
  ASSERT_TRUE(store_->CountsForTesting(&stored, &displays));
  // Of four requests one is refused and the third has the same bytes as the first, which leaves
  // two messages with one display each.
  EXPECT_EQ(stored, 2);
  EXPECT_EQ(displays, 2);
}

// The fault: two reports with 64 MiB of client data grew the database by
// 134 MB; texts were bounded only by the frame.
TEST_P(RequestHandlerTest, AReportAboveTheLimitsIsRefusedNotCut) {
  // The defaults, which the fixture's handlers use too.
  const ReportLimits limits;
  struct Case {
    const char* name;
    std::size_t client_data;
    std::size_t place_id;
    std::size_t report_id;
    bool refused;
  };
  // The limits themselves are still allowed: 65536 bytes of client data and texts of 256 pass,
  // while 65537 or 257 is refused. Each refused case exceeds one limit alone, so a missing check
  // shows under its own name.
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
      // Tells a refusal for size from one for another reason, such as a report without displays.
      EXPECT_NE(outcome.result.find(", above "), std::string::npos) << outcome.result;
    } else {
      ++recorded;
    }
  }
  std::int64_t messages = 0, displays = 0;
  ASSERT_TRUE(store_->CountsForTesting(&messages, &displays));
  // One message, from the case at the limits: a refused report must leave nothing in the store.
  EXPECT_EQ(messages, recorded);
}

TEST_P(RequestHandlerTest, AnythingElseIsRefused) {
  // Asks for a zone that is served, so the version is the one thing wrong with it.
  ADE::Message old_version(ADE::kZoneKind, "", "DUNVIKCOMMON", "1.2");
  old_version.zone = "MAIN";
  // Has an id but no display report, which is what must get it refused.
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
  // The list holds a report, so this also shows that its refusal came without a record.
  EXPECT_EQ(messages, 0);
}

}  // namespace
}  // namespace AdServer
