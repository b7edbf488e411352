#include "plugin/banner_thread.h"

#include <thread>

#include "host/host_functions.h"
#include "plugin/module_state.h"
#include "plugin/place_table.h"
#include "plugin/plugin_log.h"

namespace QUIBEX {
namespace {

// The fixed display sample of every step.
constexpr int kSampleSize = 1000;
constexpr float kSampleFraction = 0.5f;
constexpr int kSampleWidth = 1024;
constexpr int kSampleHeight = 768;
// The elapsed time counts steps, not the clock.
constexpr int kStepMs = 100;
// The wide memory-store key holds at most this many characters of a place id.
constexpr int kMaxPlaceKey = 255;

}  // namespace

int BannerThread(void*) {
  ModuleState& module = Module();
  const bool before = is_game_to_start();
  const int page = get_initial_page();
  const char* place = PlaceId(before, page);
  // The banner time is read at every step, so that a new reading of the
  // settings during a showing takes effect within one step.
  int elapsed = 0;
  if (module.bannerTime.load() > 0) {
    do {
      IQuibexService* service = module.adService.load();
      if (service != nullptr) {
        service->ShowBanner(place, kSampleSize, kSampleFraction, kSampleWidth, kSampleHeight);
      }
      elapsed += kStepMs;
      if (banner_clicked()) break;
      if (!module.running.load()) return 0;
      std::this_thread::sleep_for(module.options.bannerStep);
    } while (elapsed < module.bannerTime.load());
  }
  if (!banner_clicked()) handle_hyperlink(L"com:banner_click");
  return 0;
}

bool OnDownloadRequest(const char* name) {
  if (name == nullptr || name[0] == '\0') {
    LogLine("Adware download request error: bad content name");
    return false;
  }
  LogFormatted("Adware download request for \"%s\".", name);
  LogLine("Adware download is starting");
  return true;
}

bool OnDownloadComplete(const char* place, const char* name, void* data, unsigned int length) {
  if (name == nullptr || place == nullptr || data == nullptr || place[0] == '\0' ||
      name[0] == '\0' || length == 0) {
    LogLine("Adware download complete error: bad data");
    return true;
  }
  LogFormatted("Adware download complete, data length:%u, place:%s, name:%s", length, place, name);
  wchar_t key[kMaxPlaceKey + 1];
  int i = 0;
  for (; i < kMaxPlaceKey && place[i] != '\0'; ++i) {
    key[i] = static_cast<wchar_t>(static_cast<unsigned char>(place[i]));
  }
  key[i] = L'\0';
  add_to_mem_store(key, data, length);
  return true;
}

}  // namespace QUIBEX
