#include "server/core/served_campaign.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cipher/passphrase_cipher.h"
#include "server/core/reply_frame.h"
#include "server/core/request_handler.h"
#include "tests/support/wait.h"

namespace AdServer {
namespace {

class ServedCampaignTest : public ::testing::Test {
 protected:
  void SetUp() override { Transport::SetPassPhrase("served campaign test phrase"); }
  void TearDown() override { Transport::ClearPassPhrase(); }

  static StoredBanner Banner(const std::string& bytes, const std::string& digest) {
    StoredBanner banner;
    banner.bytes = bytes;
    banner.digest_hex = digest;
    banner.size = static_cast<std::int64_t>(bytes.size());
    return banner;
  }

  // A zone of `items` items, all carrying `mark` in every text, so that a
  // reply mixing two campaigns shows it.
  static std::shared_ptr<const ServedCampaign> Marked(const std::string& mark, int items) {
    CampaignSnapshot snapshot;
    snapshot.version = items;
    for (int i = 0; i < items; ++i) {
      StoredItem item;
      item.place = "PLACE_" + mark;
      item.content = mark + ".gif";
      item.text3 = mark;
      item.text4 = mark;
      item.text7 = mark;
      snapshot.zones["MAIN"].push_back(item);
    }
    snapshot.banners[mark + ".gif"] = Banner("GIF89a " + mark, mark);
    auto campaign = std::make_shared<ServedCampaign>();
    std::string error;
    EXPECT_TRUE(CampaignOfSnapshot(snapshot, nullptr, 1024, campaign.get(), &error)) << error;
    return campaign;
  }
};

TEST_F(ServedCampaignTest, StoredBannersBecomeTheirFileReplyFramesAndThoseAboveTheLimitAreLeftOut) {
  CampaignSnapshot snapshot;
  snapshot.version = 7;
  snapshot.banners["a.gif"] = Banner("GIF89a a", "aa");
  snapshot.banners["big.gif"] = Banner(std::string(11, 'x'), "bb");
  snapshot.banners["edge.gif"] = Banner(std::string(10, 'y'), "ee");
  ServedCampaign campaign;
  std::string error;
  ASSERT_TRUE(CampaignOfSnapshot(snapshot, nullptr, 10, &campaign, &error)) << error;
  EXPECT_TRUE(campaign.stored);
  EXPECT_EQ(campaign.version, 7);
  ASSERT_EQ(campaign.banners.size(), 2u);
  EXPECT_EQ(*campaign.banners.at("a.gif").frame, *FileReplyFrame("a.gif", "GIF89a a"));
  EXPECT_EQ(campaign.banners.at("edge.gif").bytes, 10u);
  EXPECT_EQ(campaign.too_large, std::vector<std::string>{"big.gif"});
  EXPECT_EQ(campaign.frame_bytes, campaign.banners.at("a.gif").frame->size() +
                                      campaign.banners.at("edge.gif").frame->size());
  const std::string line = DescribeStoredCampaign(campaign, campaign.frame_bytes);
  EXPECT_EQ(line,
            "version 7, 0 zones, 0 items, 2 banners; big.gif is above the banner size limit and "
            "not served");
  EXPECT_NE(DescribeStoredCampaign(campaign, campaign.frame_bytes - 1).find("raise --max-memory"),
            std::string::npos);
}

TEST_F(ServedCampaignTest, AnUnchangedBannerKeepsItsFrameAndAChangedDigestGetsANewOne) {
  CampaignSnapshot snapshot;
  snapshot.banners["same.gif"] = Banner("GIF89a same", "11");
  snapshot.banners["other.gif"] = Banner("GIF89a old", "22");
  ServedCampaign before;
  std::string error;
  ASSERT_TRUE(CampaignOfSnapshot(snapshot, nullptr, 100, &before, &error)) << error;
  snapshot.banners["other.gif"] = Banner("GIF89a new", "33");
  ServedCampaign after;
  ASSERT_TRUE(CampaignOfSnapshot(snapshot, &before, 100, &after, &error)) << error;
  EXPECT_EQ(after.banners.at("same.gif").frame, before.banners.at("same.gif").frame);
  EXPECT_NE(after.banners.at("other.gif").frame, before.banners.at("other.gif").frame);
  EXPECT_EQ(*after.banners.at("other.gif").frame, *FileReplyFrame("other.gif", "GIF89a new"));
}

TEST_F(ServedCampaignTest, WithoutAPassPhraseNoCampaignIsMade) {
  Transport::ClearPassPhrase();
  CampaignSnapshot snapshot;
  snapshot.banners["a.gif"] = Banner("GIF89a", "aa");
  ServedCampaign campaign;
  campaign.version = 3;
  std::string error;
  EXPECT_FALSE(CampaignOfSnapshot(snapshot, nullptr, 100, &campaign, &error));
  EXPECT_NE(error.find("a.gif"), std::string::npos) << error;
  EXPECT_EQ(campaign.version, 3);  // left as it was
}

// Readers on several threads take zone and file replies while the campaign
// is replaced back and forth: every zone reply is one campaign's items
// whole, and the memory count follows the campaign served.
TEST_F(ServedCampaignTest, RepliesDuringReplacementsAreEachFromOneWholeCampaign) {
  const auto two = Marked("A", 2);
  const auto three = Marked("B", 3);
  CampaignSlot slot(two);
  EXPECT_EQ(slot.FrameBytes(), two->frame_bytes);
  const RequestHandler handler(&slot, "", nullptr, 1024);
  std::string zone_request;
  ADE::Message zone(ADE::kZoneKind, "", "DUNVIKCOMMON", ADE::kProtocolVersion);
  zone.zone = "MAIN";
  zone.SerializeTo(zone_request);
  std::atomic<bool> stop{false};
  std::atomic<int> mixed{0}, seen_two{0}, seen_three{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      while (!stop) {
        const Outcome outcome =
            handler.Handle(zone_request.data(), static_cast<int>(zone_request.size()), "");
        const ADE::Message reply(outcome.reply.data(), static_cast<int>(outcome.reply.size()));
        const std::size_t n = reply.bannerItems.size();
        const std::string mark = n == 2 ? "A" : "B";
        bool whole = n == 2 || n == 3;
        for (const ADE::BannerItem& item : reply.bannerItems) {
          whole =
              whole && item.text3 == mark && item.text7 == mark && item.placeId == "PLACE_" + mark;
        }
        if (!whole) ++mixed;
        ++(n == 2 ? seen_two : seen_three);
      }
    });
  }
  // Until the readers have met both many times (bounded, an even number of
  // replacements, so that `two` is served at the end).
  const auto deadline = std::chrono::steady_clock::now() + QuibexTest::kPatience;
  while ((seen_two < 500 || seen_three < 500) && std::chrono::steady_clock::now() < deadline) {
    slot.Replace(three);
    slot.Replace(two);
  }
  stop = true;
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(mixed, 0);
  EXPECT_GE(seen_two, 500);
  EXPECT_GE(seen_three, 500);
  EXPECT_EQ(slot.FrameBytes(), two->frame_bytes);
  slot.Replace(three);
  EXPECT_EQ(slot.FrameBytes(), three->frame_bytes);
  EXPECT_EQ(handler.StoredFrameBytes(), three->frame_bytes);
}

TEST_F(ServedCampaignTest, AStoredCampaignAnswersEveryFileRequestAtOnce) {
  CampaignSlot slot(Marked("A", 1));
  const RequestHandler handler(&slot, "", nullptr, 1024);
  for (const char* name : {"A.gif", "missing.gif"}) {
    ADE::Message request(ADE::kFileKind, "", "DUNVIKCOMMON", ADE::kProtocolVersion);
    request.contentName = name;
    std::string bytes;
    request.SerializeTo(bytes);
    Outcome outcome;
    EXPECT_TRUE(
        handler.HandleAtOnce(request, bytes.data(), static_cast<int>(bytes.size()), "", &outcome))
        << name;
    EXPECT_FALSE(outcome.refused) << name;
    EXPECT_EQ(outcome.frame != nullptr, std::string(name) == "A.gif") << outcome.result;
  }
}

}  // namespace
}  // namespace AdServer
