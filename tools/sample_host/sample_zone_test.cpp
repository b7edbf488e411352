/*
 * Checks the zone's pictures, files and campaign text through the public functions. The bitmap
 * test reads header fields back and compares them with the table and the real size, the file test
 * writes to a temporary folder and compares that with the text function, and the campaign test
 * needs no disk at all.
 */
#include "tools/sample_host/sample_zone.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>

namespace SampleHost {
namespace {

// Reads a little-endian number back, from its highest byte down, so that bytes 36 00 00 00 in
// hexadecimal give 54. The cast keeps a byte of 0x80 or more from being sign-extended into the
// upper bits.
std::uint32_t Field(const std::string& bytes, std::size_t at, int size) {
  std::uint32_t value = 0;
  for (int i = size - 1; i >= 0; --i) {
    value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  }
  return value;
}

TEST(SampleZoneTest, BitmapsHaveConsistentHeadersAndDifferentPictures) {
  std::set<std::string> seen;
  std::vector<SampleBanner> banners = SampleBanners();
  // Its index here is thus 4, the one that WriteCampaign draws it with.
  banners.push_back(CampaignBanner());  // drawn after the four
  int index = 0;
  for (const SampleBanner& banner : banners) {
    const std::string bytes = BannerBitmap(banner, index++);
    ASSERT_GE(bytes.size(), 54u);
    EXPECT_EQ(bytes.substr(0, 2), "BM");
    EXPECT_EQ(Field(bytes, 2, 4), bytes.size()) << banner.content;
    EXPECT_EQ(Field(bytes, 10, 4), 54u);
    EXPECT_EQ(Field(bytes, 18, 4), static_cast<std::uint32_t>(banner.width));
    EXPECT_EQ(Field(bytes, 22, 4), static_cast<std::uint32_t>(banner.height));
    EXPECT_EQ(Field(bytes, 28, 2), 24u);
    const std::uint32_t row = (static_cast<std::uint32_t>(banner.width) * 3 + 3) / 4 * 4;
    EXPECT_EQ(bytes.size(), 54u + row * static_cast<std::uint32_t>(banner.height));
    // The set holds whole files, so a banner fails here only when its size and all its pixels
    // equal those of an earlier one.
    EXPECT_TRUE(seen.insert(bytes).second) << banner.content << " repeats another banner";
  }
}

TEST(SampleZoneTest, WritesTheZoneFileAndEveryBannerItNames) {
  // The random number keeps test runs that go on at the same time out of each other's folder.
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() /
      ("quibex-sample-zone-test-" + std::to_string(std::random_device()()));
  std::filesystem::remove_all(folder);
  std::string error;
  ASSERT_TRUE(WriteSampleZone(folder.string(), &error)) << error;
  std::stringstream text;
  {
    std::ifstream zone(folder / "sample.zone");
    text << zone.rdbuf();
  }  // closed: Windows removes no open file
  EXPECT_EQ(text.str(), SampleZoneText());
  for (const SampleBanner& banner : SampleBanners()) {
    EXPECT_NE(text.str().find("place = " + banner.place + "\ncontent = " + banner.content),
              std::string::npos);
    EXPECT_TRUE(std::filesystem::is_regular_file(folder / "banners" / banner.content));
  }
  std::filesystem::remove_all(folder);
}

TEST(SampleZoneTest, TheCampaignReplacesOnlyThePaidGamesBannerBefore) {
  const std::string text = CampaignZoneText();
  EXPECT_NE(text.find("place = DUNVIK_MAINZONE_PAIDGAME_BEFORE\ncontent = campaign_before.bmp"),
            std::string::npos);
  EXPECT_EQ(text.find("paid_before.bmp"), std::string::npos);
  for (const SampleBanner& banner : SampleBanners()) {
    // The exchanged place is covered by the two checks above; its old content name must not be
    // found.
    if (banner.place == CampaignBanner().place) continue;
    EXPECT_NE(text.find("place = " + banner.place + "\ncontent = " + banner.content),
              std::string::npos);
  }
}

}  // namespace
}  // namespace SampleHost
