// One session of the sample host: loads the plug-in, plays the games of the
// options with a showing before and after each, stops the plug-in and sums
// up, printing each event through an EventPrinter.
//
// The host module's hooks (log line, memory-store entry, click) run on the
// plug-in's threads, some with engine locks held: they only count, queue a
// line and return.
//
// Thread safety: Run belongs to one thread, the host's; the hooks may run on
// any thread meanwhile. Ownership: owns the loaded plug-in for the length of
// Run; borrows the printer, which must outlive the session.
#ifndef QUIBEX_TOOLS_SAMPLE_HOST_HOST_SESSION_H_
#define QUIBEX_TOOLS_SAMPLE_HOST_HOST_SESSION_H_

#include <chrono>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

#include "platform/mutex.h"
#include "tools/sample_host/event_printer.h"
#include "tools/sample_host/host_options.h"

namespace SampleHost {

class PluginModule;

class HostSession {
 public:
  using Clock = std::chrono::steady_clock;

  // `default_plugin` is used when the options name no plug-in module.
  HostSession(const HostOptions& options, std::string default_plugin, EventPrinter* printer);
  HostSession(const HostSession&) = delete;
  HostSession& operator=(const HostSession&) = delete;

  // The whole session. The exit status: 0 after a full round, 1 when the
  // plug-in could not be loaded or started, or a showing never ended.
  int Run();

 private:
  struct Showing {
    std::string place;
    double seconds = 0;
    bool clicked = false;
  };

  static void OnLogLine(void* context, const char* line);
  static void OnStored(void* context, const wchar_t* key, unsigned int length);
  static bool OnClickAsked(void* context);

  bool PrepareIni(std::string* error);
  void ReadHostView();
  bool Play(PluginModule* plugin);
  bool PlayShowing(PluginModule* plugin, int game, bool before);
  bool WaitForBanner(const std::string& place);
  void ResetClick();
  void SaveBanners();
  void Summarise(double uninit_seconds);
  void Post(const std::string& text);
  double Since(Clock::time_point from) const;

  const HostOptions options_;
  const std::string default_plugin_;
  EventPrinter* const printer_;
  const Clock::time_point start_ = Clock::now();
  Clock::time_point init_time_ = start_;
  std::string ini_folder_;
  int banner_time_ms_ = 10000;
  bool show_on_start_ = true;
  bool show_on_exit_ = true;
  std::vector<Showing> showings_;

  platform::Mutex mu_;
  bool init_failed_ GUARDED_BY(mu_) = false;
  std::size_t banners_ GUARDED_BY(mu_) = 0;
  unsigned long long banner_bytes_ GUARDED_BY(mu_) = 0;
  double first_banner_ GUARDED_BY(mu_) = -1;  // seconds after InitQuibex
  std::thread::id showing_thread_ GUARDED_BY(mu_);
  int samples_ GUARDED_BY(mu_) = 0;
  bool clicked_ GUARDED_BY(mu_) = false;
  Clock::time_point click_time_ GUARDED_BY(mu_);
};

}  // namespace SampleHost

#endif  // QUIBEX_TOOLS_SAMPLE_HOST_HOST_SESSION_H_
