// A sample zone for the reference ad server: a zone file with one banner for
// each of the plug-in's four places, and the four banner files, small real
// bitmap images of different sizes and colours, drawn here so that the repo
// holds no binary files.
//
// Thread safety: stateless.
#ifndef QUIBEX_TOOLS_SAMPLE_HOST_SAMPLE_ZONE_H_
#define QUIBEX_TOOLS_SAMPLE_HOST_SAMPLE_ZONE_H_

#include <string>
#include <vector>

namespace SampleHost {

struct SampleBanner {
  std::string place;    // the place id
  std::string content;  // the file name in the banner folder
  int width;
  int height;
};

// The four banners of the sample zone, in the zone file's order.
const std::vector<SampleBanner>& SampleBanners();

// The bytes of a 24-bit uncompressed bitmap of the banner, a gradient with a
// frame and stripes, so that each banner is a different picture.
std::string BannerBitmap(const SampleBanner& banner, int index);

// The zone file's text: the main zone with the four banners, valid from a day
// before the server reads it to a year after, with thresholds that the plug-
// in's display samples pass.
std::string SampleZoneText();

// Writes `folder`/sample.zone and the banner files into `folder`/banners
// (both folders created when missing). False, with `*error`, when a file
// cannot be written.
bool WriteSampleZone(const std::string& folder, std::string* error);

// A campaign change for the demo: a fifth banner, a picture of its own, for
// the paid game before.
const SampleBanner& CampaignBanner();

// The main zone as it is after the change: the sample zone's items, with
// the campaign banner in place of the paid game's banner before.
std::string CampaignZoneText();

// Writes `folder`/campaign.zone and the campaign banner's file into
// `folder`/banners, as WriteSampleZone does.
bool WriteCampaign(const std::string& folder, std::string* error);

}  // namespace SampleHost

#endif  // QUIBEX_TOOLS_SAMPLE_HOST_SAMPLE_ZONE_H_
