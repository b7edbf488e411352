#include "plugin/banner_thread.h"

#include <string>
#include <thread>
#include <utility>

#include "host/quibex_host_functions.h"
#include "plugin/banner_threads.h"
#include "plugin/download_delivery.h"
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

// One host call made for `showing`; false, with nothing called, when the
// showing was stopped before, or when it was stopped meanwhile.
template <typename Call>
bool HostCall(Showing* showing, Call call) {
  if (!showing->BeginHostCall()) return false;
  call();
  return showing->EndHostCall();
}

// One display sample into the showing's service; false as for HostCall.
bool Sample(Showing* showing, const char* place) {
  IQuibexService* service = nullptr;
  if (!showing->BeginServiceCall(&service)) return false;
  if (service != nullptr) {
    service->ShowBanner(place, kSampleSize, kSampleFraction, kSampleWidth, kSampleHeight);
  }
  return showing->EndServiceCall();
}

}  // namespace

// Every call out (host or service) is checked against the stop before and
// after it: a stopped showing returns at once and calls nothing more. The
// module's state is read only between calls, while the showing runs: the
// module stops every showing before it goes.
int BannerThread(void* arg) {
  auto* showing = static_cast<Showing*>(arg);
  const ModuleState& module = Module();
  bool before = true;
  int page = 0;
  if (!HostCall(showing, [&] { before = is_game_to_start(); })) return 0;
  if (!HostCall(showing, [&] { page = get_initial_page(); })) return 0;
  const char* place = PlaceId(before, page);
  bool clicked = false;
  // The banner time is read at every step, so that a new reading of the
  // settings during a showing takes effect within one step.
  for (int elapsed = 0; elapsed < module.bannerTime.load();) {
    if (!Sample(showing, place)) return 0;
    elapsed += kStepMs;
    if (!HostCall(showing, [&] { clicked = banner_clicked(); })) return 0;
    if (clicked) break;
    if (!showing->Pause(module.options.bannerStep)) return 0;
  }
  if (!HostCall(showing, [&] { clicked = banner_clicked(); })) return 0;
  if (!clicked) HostCall(showing, [] { handle_hyperlink(L"com:banner_click"); });
  return 0;
}

// The callbacks run on the engine's workers: they make no host call, but
// queue their log lines and the store for the delivery thread, in the order
// the host is to hear them. Without a delivery thread (the client is not
// running) nothing reaches the host.
bool OnDownloadRequest(const char* name) {
  DeliveryQueue* delivery = Module().delivery.Current();
  if (name == nullptr || name[0] == '\0') {
    if (delivery != nullptr) {
      delivery->PushLines({"Adware download request error: bad content name"});
    }
    return false;
  }
  if (delivery != nullptr) {
    delivery->PushLines(
        {FormatLine("Adware download request for \"%s\".", name), "Adware download is starting"});
  }
  return true;
}

void OnEngineNotice(const char* line) {
  if (line == nullptr) return;
  ModuleState& module = Module();
  // On the host's thread (a report taken over inside UninitQuibex) the line
  // goes to the host at once; on a worker it waits its turn.
  if (std::this_thread::get_id() == module.hostThread.load()) {
    LogLine(line);
  } else if (DeliveryQueue* delivery = module.delivery.Current()) {
    delivery->PushLines({line});
  }
}

bool OnDownloadComplete(const char* place, const char* name, void* data, unsigned int length) {
  DeliveryQueue* delivery = Module().delivery.Current();
  if (name == nullptr || place == nullptr || data == nullptr || place[0] == '\0' ||
      name[0] == '\0' || length == 0) {
    if (delivery != nullptr) delivery->PushLines({"Adware download complete error: bad data"});
    return true;
  }
  if (delivery == nullptr) return true;
  std::wstring key;
  for (int i = 0; i < kMaxPlaceKey && place[i] != '\0'; ++i) {
    key.push_back(static_cast<wchar_t>(static_cast<unsigned char>(place[i])));
  }
  delivery->PushStore({FormatLine("Adware download complete, data length:%u, place:%s, name:%s",
                                  length, place, name)},
                      std::move(key), name, data, length);
  return true;
}

}  // namespace QUIBEX
