// The banner thread and the download callbacks against a fake service and
// the real host module.
#include "plugin/banner_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "host/quibex_host_control.h"
#include "plugin/banner_threads.h"
#include "plugin/download_delivery.h"
#include "plugin/module_state.h"
#include "plugin/testing/fake_service.h"
#include "plugin/testing/host_hooks.h"

namespace QUIBEX {
namespace {

// How often banner_clicked has been asked, and from which call on it says yes.
struct ClickScript {
  std::atomic<int> asked{0};
  int clickFrom = 0;  // 0: never
  static bool Answer(void* context) {
    auto* script = static_cast<ClickScript*>(context);
    const int call = ++script->asked;
    return script->clickFrom != 0 && call >= script->clickFrom;
  }
};

class BannerThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Wrapper::Reset();
    PluginOptions fast;
    fast.bannerStep = std::chrono::milliseconds(1);
    ResetModuleForTesting(fast);
    Wrapper::SetBannerClickedHook(&ClickScript::Answer, &clicks_);
  }
  void TearDown() override {
    ResetModuleForTesting();
    Wrapper::Reset();
  }

  int Links() {
    int count = 0;
    for (const std::wstring& link : Wrapper::Hyperlinks()) {
      EXPECT_EQ(link, L"com:banner_click");
      ++count;
    }
    return count;
  }

  test::FakeService service_;
  ClickScript clicks_;
};

struct ShowingCase {
  const char* what;
  int bannerTime;
  int clickFrom;  // the banner_clicked call that first says yes; 0: never
  int samples;
  int asked;  // banner_clicked calls, the final check included
  int links;
};

TEST_F(BannerThreadTest, ShowingSamplesOncePerStepAndEndsByTimeOrClick) {
  const ShowingCase cases[] = {
      {"default time runs out", 10000, 0, 100, 101, 1},
      {"shortest configurable time runs out", 1000, 0, 10, 11, 1},
      {"click after the third sample", 10000, 3, 3, 4, 0},
      {"click in the last pause, seen by the final check", 1000, 11, 10, 11, 0},
      {"time not a multiple of a step rounds up", 250, 0, 3, 4, 1},
      {"no time at all: no sample, one command", 0, 0, 0, 1, 1},
      {"negative time: no sample, one command", -3, 0, 0, 1, 1},
  };
  for (const ShowingCase& c : cases) {
    Wrapper::Reset();  // forgets the links of the case before
    test::FakeService service;
    ClickScript clicks;
    clicks.clickFrom = c.clickFrom;
    Wrapper::SetBannerClickedHook(&ClickScript::Answer, &clicks);
    Showing showing(&service);
    Module().bannerTime = c.bannerTime;
    EXPECT_EQ(BannerThread(&showing), 0) << c.what;
    EXPECT_EQ(service.Samples(), c.samples) << c.what;
    EXPECT_EQ(Links(), c.links) << c.what;
    EXPECT_EQ(clicks.asked.load(), c.asked) << c.what;
  }
}

// The showing that a scripted answer stops, and when.
struct StopScript {
  static Showing* showing;
  static int atSample;  // inside this ShowBanner call; 0: never
  static int atAsk;     // inside this banner_clicked call; 0: never
  static std::atomic<int> asked;
  static void OnSample(int sample) {
    if (sample == atSample) showing->Stop();
  }
  static bool OnAsk(void*) {
    if (++asked == atAsk) showing->Stop();
    return false;
  }
};
Showing* StopScript::showing = nullptr;
int StopScript::atSample = 0;
int StopScript::atAsk = 0;
std::atomic<int> StopScript::asked{0};

TEST_F(BannerThreadTest, StoppedShowingCallsNeitherTheHostNorTheServiceAgain) {
  const struct {
    const char* what;
    int bannerTime;
    int atSample;
    int atAsk;
    int samples;
    int asked;
  } cases[] = {
      {"stopped inside a sample: no click query after it", 10000, 5, 0, 5, 4},
      {"stopped inside a click query: no sample after it", 10000, 0, 5, 5, 5},
      {"stopped inside the final click query: no command", 1000, 0, 11, 10, 11},
  };
  for (const auto& c : cases) {
    Wrapper::Reset();
    test::FakeService service;
    Showing showing(&service);
    StopScript::showing = &showing;
    StopScript::atSample = c.atSample;
    StopScript::atAsk = c.atAsk;
    StopScript::asked = 0;
    service.onSample = &StopScript::OnSample;
    Wrapper::SetBannerClickedHook(&StopScript::OnAsk, nullptr);
    Module().bannerTime = c.bannerTime;
    EXPECT_EQ(BannerThread(&showing), 0) << c.what;
    EXPECT_EQ(service.Samples(), c.samples) << c.what;
    EXPECT_EQ(StopScript::asked.load(), c.asked) << c.what;
    EXPECT_EQ(Links(), 0) << c.what;
  }
}

TEST_F(BannerThreadTest, StopWakesAShowingInItsPause) {
  PluginOptions slow;
  slow.bannerStep = std::chrono::seconds(20);
  ResetModuleForTesting(slow);
  Module().bannerTime = 100000;
  Showing showing(&service_);
  std::atomic<bool> returned{false};
  std::thread thread([&] {
    BannerThread(&showing);
    returned = true;
  });
  auto waitFor = [](const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
  };
  EXPECT_TRUE(waitFor([&] { return clicks_.asked.load() == 1; }));
  showing.Stop();
  EXPECT_TRUE(waitFor([&] { return returned.load(); }));  // long before the step's 20 s
  thread.join();
  EXPECT_EQ(service_.Samples(), 1);
  EXPECT_EQ(Links(), 0);
}

TEST_F(BannerThreadTest, NewBannerTimeDuringAShowingTakesEffectWithinOneStep) {
  // The time is set anew at the third sample, as a reading of the settings
  // during a showing does.
  static int newTime;
  const struct {
    int bannerTime;
    int newTime;
    int samples;
  } cases[] = {{100000, 1000, 10}, {1000, 2000, 20}, {10000, 200, 3}};
  for (const auto& c : cases) {
    Wrapper::Reset();
    test::FakeService service;
    service.onSample = [](int sample) {
      if (sample == 3) Module().bannerTime = newTime;
    };
    newTime = c.newTime;
    Showing showing(&service);
    Module().bannerTime = c.bannerTime;
    BannerThread(&showing);
    EXPECT_EQ(service.Samples(), c.samples) << c.bannerTime << " then " << c.newTime;
    EXPECT_EQ(Links(), 1) << c.bannerTime << " then " << c.newTime;
  }
}

TEST_F(BannerThreadTest, PlaceComesFromTheHostsAnswersAtTheStart) {
  struct Case {
    bool toStart;
    int page;
    const char* place;
  };
  const Case cases[] = {{true, 0, "DUNVIK_MAINZONE_PAIDGAME_BEFORE"},
                        {true, 3, "DUNVIK_MAINZONE_FREEGAME_BEFORE"},
                        {false, 7, "DUNVIK_MAINZONE_PAIDGAME_AFTER"},
                        {false, -1, "DUNVIK_MAINZONE_FREEGAME_AFTER"}};
  for (const Case& c : cases) {
    test::FakeService service;
    Showing showing(&service);
    Module().bannerTime = 200;
    Wrapper::SetGameToStart(c.toStart);
    Wrapper::SetInitialPage(c.page);
    BannerThread(&showing);
    EXPECT_EQ(service.Places(), (std::vector<std::string>{c.place, c.place})) << c.place;
  }
}

// The callbacks as the running client has them: with a delivery thread,
// which the checks wait for.
class DownloadCallbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetModuleForTesting();
    ASSERT_TRUE(Module().delivery.Start(DeliveryOptions()));
  }
  void TearDown() override { ResetModuleForTesting(); }

  std::vector<std::string> Lines() {
    EXPECT_TRUE(Delivered());
    return log_.Lines();
  }
  bool Delivered() {
    return Module().delivery.Current()->WaitDeliveredForTesting(std::chrono::steady_clock::now() +
                                                                std::chrono::seconds(10));
  }

  test::HostReset reset_;  // before the capture, which it would detach
  test::LogCapture log_;
};

// A store that blocks must not hold the engine's worker that called back.
TEST_F(DownloadCallbackTest, CallbacksReturnWithoutCallingTheHostOnTheirThread) {
  struct Seen {
    std::atomic<bool> onCaller{false};
    std::thread::id caller = std::this_thread::get_id();
  } seen;
  Wrapper::SetMemStoreHook(
      [](void* context, const wchar_t*, unsigned int) {
        auto* self = static_cast<Seen*>(context);
        if (std::this_thread::get_id() == self->caller) self->onCaller = true;
      },
      &seen);
  char byte = 'x';
  EXPECT_TRUE(OnDownloadRequest("n"));
  EXPECT_TRUE(OnDownloadComplete("P", "n", &byte, 1));
  ASSERT_TRUE(Delivered());
  EXPECT_FALSE(seen.onCaller);
  EXPECT_EQ(Wrapper::MemStoreKeys(), std::vector<std::wstring>{L"P"});
  Wrapper::SetMemStoreHook(nullptr, nullptr);
}

TEST_F(DownloadCallbackTest, WithoutADeliveryThreadNothingReachesTheHost) {
  Module().delivery.Finish();
  char byte = 'x';
  EXPECT_TRUE(OnDownloadRequest("n"));
  EXPECT_FALSE(OnDownloadRequest(""));
  EXPECT_TRUE(OnDownloadComplete("P", "n", &byte, 1));
  EXPECT_TRUE(log_.Lines().empty());
  EXPECT_TRUE(Wrapper::MemStoreKeys().empty());
  ASSERT_TRUE(Module().delivery.Start(DeliveryOptions()));  // for TearDown's checks
}

TEST_F(DownloadCallbackTest, RequestLogsTheNameOrRefusesAnEmptyOne) {
  EXPECT_TRUE(OnDownloadRequest("banner_01.gif"));
  EXPECT_FALSE(OnDownloadRequest(""));
  EXPECT_FALSE(OnDownloadRequest(nullptr));
  EXPECT_EQ(Lines(), (std::vector<std::string>{
                         "Adware download request for \"banner_01.gif\".",
                         "Adware download is starting",
                         "Adware download request error: bad content name",
                         "Adware download request error: bad content name",
                     }));
}

TEST_F(DownloadCallbackTest, CompleteStoresTheBytesUnderTheWidePlaceId) {
  std::string bytes("GIF89a\0\xff", 8);
  EXPECT_TRUE(OnDownloadComplete("DUNVIK_MAINZONE_FREEGAME_AFTER", "b.gif", &bytes[0], 8));
  EXPECT_EQ(Lines(),
            (std::vector<std::string>{"Adware download complete, data length:8, "
                                      "place:DUNVIK_MAINZONE_FREEGAME_AFTER, name:b.gif"}));
  std::string stored;
  ASSERT_TRUE(Wrapper::MemStoreGet(L"DUNVIK_MAINZONE_FREEGAME_AFTER", &stored));
  EXPECT_EQ(stored, bytes);
}

TEST_F(DownloadCallbackTest, CompleteWithBadArgumentsLogsAndStoresNothing) {
  char byte = 'x';
  struct Case {
    const char* place;
    const char* name;
    void* data;
    unsigned int length;
  };
  const Case cases[] = {{"P", nullptr, &byte, 1}, {nullptr, "n", &byte, 1}, {"P", "n", nullptr, 1},
                        {"", "n", &byte, 1},      {"P", "", &byte, 1},      {"P", "n", &byte, 0}};
  for (const Case& c : cases) EXPECT_TRUE(OnDownloadComplete(c.place, c.name, c.data, c.length));
  EXPECT_EQ(Lines(), std::vector<std::string>(6, "Adware download complete error: bad data"));
  EXPECT_TRUE(Wrapper::MemStoreKeys().empty());
}

TEST_F(DownloadCallbackTest, LongPlaceIdIsCutTo255InTheKeyAndTheLineTo255) {
  const std::string place(300, 'P');
  char byte = 'x';
  OnDownloadComplete(place.c_str(), "n", &byte, 1);
  ASSERT_TRUE(Delivered());
  EXPECT_EQ(Wrapper::MemStoreKeys(), (std::vector<std::wstring>{std::wstring(255, L'P')}));
  const std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].size(), 255u);
  EXPECT_EQ(lines[0].compare(0, 40, "Adware download complete, data length:1,"), 0);
}

TEST_F(DownloadCallbackTest, OutsideTextsAreNeverTakenAsAFormat) {
  EXPECT_TRUE(OnDownloadRequest("%s%n%x"));
  char byte = 'x';
  OnDownloadComplete("%n%s", "%d", &byte, 1);
  ASSERT_TRUE(Delivered());
  EXPECT_TRUE(log_.Contains("Adware download request for \"%s%n%x\"."));
  EXPECT_TRUE(log_.Contains("Adware download complete, data length:1, place:%n%s, name:%d"));
  std::string stored;
  EXPECT_TRUE(Wrapper::MemStoreGet(L"%n%s", &stored));
}

}  // namespace
}  // namespace QUIBEX
