#include "server/core/banner_cache.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "ade/message.h"
#include "cipher/passphrase_cipher.h"
#include "server/core/request_handler.h"
#include "tests/support/test_folder.h"
#include "tests/support/wait.h"
#include "transport/testing/encrypted_frames.h"

namespace AdServer {
namespace {

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

class BannerCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Transport::SetPassPhrase("banner cache test phrase");
    std::filesystem::create_directory(folder_);
    WriteFile(folder_ + "/top.gif", std::string("GIF89a\0\1\2 top", 13));
  }
  void TearDown() override { Transport::ClearPassPhrase(); }

  // The frame that the transport layer would send for the file reply to a
  // request for `name`, as the request handler makes that reply itself.
  std::string FreshFrame(const std::string& name) {
    const ZoneTable zones;
    const RequestHandler plain(&zones, folder_, nullptr, 1 << 20);
    ADE::Message request(ADE::kFileKind, "", "APP", ADE::kProtocolVersion);
    request.placeId = "P";
    request.contentName = name;
    std::string bytes;
    request.SerializeTo(bytes);
    const Outcome outcome = plain.Handle(bytes.data(), static_cast<int>(bytes.size()), "127.0.0.1");
    EXPECT_FALSE(outcome.refused) << outcome.result;
    return Transport::test::EncryptedFrame(outcome.reply);
  }

  QuibexTest::TestFolder top_;
  const std::string folder_ = top_.File("banners");
};

// The faults: a kept frame that differs from the one a connection would
// have built for itself (another length, another keystream, a field of the
// request carried over), or a copy per request instead of one shared.
TEST_F(BannerCacheTest, TheKeptFrameIsTheFreshlyBuiltFrameAndIsSharedByEveryRequest) {
  BannerCache cache(folder_, 1 << 20, 1 << 20);
  const BannerReply first = cache.Load("top.gif");
  ASSERT_EQ(first.read, BannerRead::kOk);
  ASSERT_NE(first.frame, nullptr);
  EXPECT_EQ(*first.frame, FreshFrame("top.gif"));
  EXPECT_EQ(first.bytes, 13u);
  BannerReply again;
  ASSERT_TRUE(cache.Find("top.gif", &again));
  EXPECT_EQ(again.frame.get(), first.frame.get());
  EXPECT_EQ(cache.Load("top.gif").frame.get(), first.frame.get());
  EXPECT_EQ(cache.KeptBytes(), first.frame->size());
}

// The fault: a banner replaced in the folder was served in its old form
// for as long as the server ran.
TEST_F(BannerCacheTest, AFileReplacedRewrittenOrRemovedIsDroppedByTheCheck) {
  struct Case {
    const char* name;
    void (*change)(const std::string& path);
  };
  const Case cases[] = {
      {"rewritten_longer", [](const std::string& p) { WriteFile(p, "GIF89a a new banner"); }},
      {"replaced_by_rename",
       [](const std::string& p) {
         WriteFile(p + ".new", "GIF89a renamed");
         std::filesystem::rename(p + ".new", p);
       }},
      {"removed", [](const std::string& p) { std::filesystem::remove(p); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(folder_ + "/top.gif", std::string("GIF89a\0\1\2 top", 13));
    BannerCache cache(folder_, 1 << 20, 1 << 20);
    ASSERT_EQ(cache.Load("top.gif").read, BannerRead::kOk);
    cache.Check();  // unchanged: kept
    BannerReply reply;
    EXPECT_TRUE(cache.Find("top.gif", &reply));
    c.change(folder_ + "/top.gif");
    cache.Check();
    EXPECT_FALSE(cache.Find("top.gif", &reply));
    EXPECT_EQ(cache.KeptBytes(), 0u);
    const BannerReply now = cache.Load("top.gif");
    if (std::filesystem::exists(folder_ + "/top.gif")) {
      ASSERT_EQ(now.read, BannerRead::kOk);
      EXPECT_EQ(*now.frame, FreshFrame("top.gif"));
    } else {
      EXPECT_EQ(now.read, BannerRead::kNotFound);
    }
  }
}

TEST_F(BannerCacheTest, TheCheckingThreadNoticesAReplacedFileAndClearDropsEverything) {
  BannerCache cache(folder_, 1 << 20, 1 << 20, 20);
  ASSERT_TRUE(cache.Start());
  ASSERT_EQ(cache.Load("top.gif").read, BannerRead::kOk);
  WriteFile(folder_ + "/top.gif", "GIF89a replaced while kept");
  BannerReply reply;
  EXPECT_TRUE(QuibexTest::WaitUntil([&] { return !cache.Find("top.gif", &reply); }));
  ASSERT_EQ(cache.Load("top.gif").read, BannerRead::kOk);
  cache.Clear();
  EXPECT_FALSE(cache.Find("top.gif", &reply));
  cache.Stop();
}

// The fault: the kept banners grew without a bound with the folder.
TEST_F(BannerCacheTest, ABannerBeyondTheKeptBytesIsServedButNotKept) {
  WriteFile(folder_ + "/big.gif", std::string(5000, 'b'));
  BannerCache cache(folder_, 1 << 20, 4096);
  ASSERT_EQ(cache.Load("top.gif").read, BannerRead::kOk);
  const BannerReply big = cache.Load("big.gif");
  ASSERT_EQ(big.read, BannerRead::kOk);
  EXPECT_EQ(*big.frame, FreshFrame("big.gif"));
  BannerReply reply;
  EXPECT_FALSE(cache.Find("big.gif", &reply));
  EXPECT_TRUE(cache.Find("top.gif", &reply));
  EXPECT_LE(cache.KeptBytes(), 4096u);
}

}  // namespace
}  // namespace AdServer
