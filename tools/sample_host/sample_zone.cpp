/*
 * Builds the sample zone in memory, as text and as pictures, and then writes both to disk.
 * SampleBanners is the one table behind the zone text and the bitmap files, so the names in the
 * text and the names on disk agree. The campaign text is the same table with one entry exchanged
 * by its place id. Nothing depends on the clock or on chance: the same call gives the same bytes,
 * so a written file can be compared with what the text function returns.
 */
#include "tools/sample_host/sample_zone.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace SampleHost {
namespace {

// Appends the lowest `bytes` bytes of value, least significant first, as bitmap headers store
// numbers: 54 in four bytes becomes 36 00 00 00 in hexadecimal. `bytes` may be at most 4, since
// shifting a 32-bit value by 32 is undefined.
void PutLittleEndian(std::string* out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out->push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

bool WriteFile(const std::filesystem::path& path, const std::string& bytes, std::string* error) {
  // Binary mode matters on Windows, where a text stream would turn each pixel byte 0x0A into two
  // bytes and shift the rest of the picture.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closed before the test because the last buffered bytes are flushed here, so a full disk may
  // show only now. A failed open or write leaves the stream failed as well, so one test covers all
  // three.
  out.close();
  if (!out) {
    *error = "cannot write " + path.string();
    return false;
  }
  return true;
}

}  // namespace

const std::vector<SampleBanner>& SampleBanners() {
  static const std::vector<SampleBanner> banners = {
      {"DUNVIK_MAINZONE_PAIDGAME_BEFORE", "paid_before.bmp", 468, 60},
      {"DUNVIK_MAINZONE_FREEGAME_BEFORE", "free_before.bmp", 234, 60},
      {"DUNVIK_MAINZONE_PAIDGAME_AFTER", "paid_after.bmp", 300, 100},
      {"DUNVIK_MAINZONE_FREEGAME_AFTER", "free_after.bmp", 120, 90},
  };
  return banners;
}

std::string BannerBitmap(const SampleBanner& banner, int index) {
  // Bitmap rows are padded to a multiple of four bytes: 234 pixels take 702 bytes in a row of 704,
  // while 468 pixels take 1404 and need no padding.
  const std::uint32_t row = (static_cast<std::uint32_t>(banner.width) * 3 + 3) & ~3u;
  const std::uint32_t pixels = row * static_cast<std::uint32_t>(banner.height);
  std::string out;
  out.reserve(54 + pixels);
  // BITMAPFILEHEADER, then BITMAPINFOHEADER: bottom-up rows, 24 bits, no
  // compression, 2835 pixels per metre (72 dpi).
  out += "BM";
  PutLittleEndian(&out, 54 + pixels, 4);
  PutLittleEndian(&out, 0, 4);
  PutLittleEndian(&out, 54, 4);
  PutLittleEndian(&out, 40, 4);
  PutLittleEndian(&out, static_cast<std::uint32_t>(banner.width), 4);
  PutLittleEndian(&out, static_cast<std::uint32_t>(banner.height), 4);
  PutLittleEndian(&out, 1, 2);
  PutLittleEndian(&out, 24, 2);
  PutLittleEndian(&out, 0, 4);
  PutLittleEndian(&out, pixels, 4);
  PutLittleEndian(&out, 2835, 4);
  PutLittleEndian(&out, 2835, 4);
  PutLittleEndian(&out, 0, 4);
  PutLittleEndian(&out, 0, 4);
  static const unsigned char kColours[5][3] = {{0x20, 0x60, 0xd0},
                                               {0x20, 0xa0, 0x40},
                                               {0xd0, 0x50, 0x20},
                                               {0x90, 0x30, 0xa0},
                                               {0xe0, 0xb0, 0x10}};
  // The index must not be negative. The sample banners use 0 to 3 and the campaign banner 4; from
  // 5 on the colours repeat.
  const unsigned char* colour = kColours[index % 5];
  for (int y = 0; y < banner.height; ++y) {
    for (int x = 0; x < banner.width; ++x) {
      const bool frame = x < 3 || y < 3 || x >= banner.width - 3 || y >= banner.height - 3;
      const bool stripe = ((x + y) / 12) % 4 == 0;
      for (int c = 2; c >= 0; --c) {  // blue, green, red
        // Rises in whole numbers from half the colour at the left edge to nearly all of it at the
        // right: 96 in a banner 300 wide gives 48 at x = 0 and 95 at x = 299.
        int value = colour[c] * (banner.width + x) / (2 * banner.width);
        if (stripe) value += 40;
        if (frame) value = 0xff;
        // A stripe can pass 255: 224 near the right edge gives 223 + 40 = 263, which would wrap
        // round to a dark 7 without the limit.
        out.push_back(static_cast<char>(value > 0xff ? 0xff : value));
      }
    }
    for (std::uint32_t pad = static_cast<std::uint32_t>(banner.width) * 3; pad < row; ++pad) {
      out.push_back('\0');
    }
  }
  return out;
}

namespace {

// The zone file's items, one for each banner.
std::string ItemsText(const std::vector<SampleBanner>& banners) {
  std::string text;
  for (const SampleBanner& banner : banners) {
    text += "\n[banner]\nzone = DUNVIKCOMMON_MAINZONE\nplace = " + banner.place +
            "\ncontent = " + banner.content +
            "\nmin_fraction = 0.4\nmin_size_ratio = 0.7\nstart = -1d\nend = +365d\n";
  }
  return text;
}

}  // namespace

std::string SampleZoneText() {
  return "# Sample zone of the demo: the main zone with a banner for each of the\n"
         "# plug-in's four places. The items run from a day before the server reads\n"
         "# this file to a year after, so the sample never expires. The plug-in's\n"
         "# samples (fraction 0.5, size ratio 0.61) pass these thresholds.\n" +
         ItemsText(SampleBanners());
}

const SampleBanner& CampaignBanner() {
  static const SampleBanner banner = {"DUNVIK_MAINZONE_PAIDGAME_BEFORE", "campaign_before.bmp", 468,
                                      60};
  return banner;
}

std::string CampaignZoneText() {
  std::vector<SampleBanner> banners = SampleBanners();
  for (SampleBanner& banner : banners) {
    if (banner.place == CampaignBanner().place) banner = CampaignBanner();
  }
  return "# The demo's campaign change: the main zone with a new banner for the\n"
         "# paid game before, the other three places as they were.\n" +
         ItemsText(banners);
}

bool WriteSampleZone(const std::string& folder, std::string* error) {
  const std::filesystem::path base(folder);
  const std::filesystem::path banners = base / "banners";
  std::error_code code;
  // Creates the outer folder on the way, so the zone file has a place too; folders that already
  // exist are no error.
  std::filesystem::create_directories(banners, code);
  if (code) {
    *error = "cannot create " + banners.string() + ": " + code.message();
    return false;
  }
  if (!WriteFile(base / "sample.zone", SampleZoneText(), error)) return false;
  int index = 0;
  for (const SampleBanner& banner : SampleBanners()) {
    if (!WriteFile(banners / banner.content, BannerBitmap(banner, index++), error)) return false;
  }
  return true;
}

bool WriteCampaign(const std::string& folder, std::string* error) {
  const std::filesystem::path base(folder);
  const std::filesystem::path banners = base / "banners";
  std::error_code code;
  std::filesystem::create_directories(banners, code);
  if (code) {
    *error = "cannot create " + banners.string() + ": " + code.message();
    return false;
  }
  // Writes just the campaign's own picture. The text also names the other three banners, whose
  // files come from WriteSampleZone.
  return WriteFile(base / "campaign.zone", CampaignZoneText(), error) &&
         WriteFile(banners / CampaignBanner().content,
                   BannerBitmap(CampaignBanner(), static_cast<int>(SampleBanners().size())), error);
}

}  // namespace SampleHost
