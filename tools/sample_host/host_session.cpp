/*
 * Plays a scripted round against the plug-in and reports what happened. Run sets up the host
 * module, loads and initialises the plug-in, lets Play go through the showings, shuts the plug-in
 * down, then saves the banners and prints the summary. Meanwhile the plug-in calls back through
 * the static hooks, which get the session as their context and may run on other threads; the
 * counters, the failure flag and the click state they share with Run are guarded by mu_.
 * PlayShowing learns that a showing ended either from that click state or from a new entry in the
 * host module's hyperlinks.
 */
#include "tools/sample_host/host_session.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <system_error>
#include <utility>

#include "platform/storage_folder.h"
#include "platform/terminal.h"
#include "quibex_host_control.h"
#include "quibex_host_functions.h"
#include "tools/sample_host/banner_files.h"
#include "tools/sample_host/plugin_module.h"

namespace SampleHost {
namespace {

namespace fs = std::filesystem;

constexpr char kIniName[] = "quibex.ini";
constexpr char kInitFailedLine[] = "failed to initialize Quibex AdClient";

// For output only: characters 1 to 127 stay and any other becomes an underscore, so two different
// keys can print alike.
std::string Narrow(const std::wstring& wide) {
  std::string text;
  for (wchar_t c : wide) text.push_back(c > 0 && c < 128 ? static_cast<char>(c) : '_');
  return text;
}

// Widens byte by byte without decoding, which is enough to compare an ASCII place id with the
// store's wide keys.
std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// The format must take exactly one double; a result longer than 63 characters is cut.
std::string Format(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// The banner time as the plug-in reads "bannertime": the leading integer in
// seconds, above 100 capped at 100, 0 or less (or nothing) keeps the default.
int BannerTimeMs(const std::string& value) {
  const char* p = value.c_str();
  while (*p == ' ' || *p == '\t') ++p;
  const bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  long long n = 0;
  // Stops as soon as n passes 100, so a long row of digits cannot overflow: "12345" is left at 123
  // and gives 100000 ms. "7s" gives 7000, while "-5" and "abc" give 10000.
  for (; *p >= '0' && *p <= '9' && n <= 100; ++p) n = n * 10 + (*p - '0');
  if (negative || n <= 0) return 10000;
  return n > 100 ? 100000 : static_cast<int>(n) * 1000;
}

// A variable that is set but empty counts as unset.
std::string StorageFolder() {
  const char* env = std::getenv("QUIBEX_DATA_DIR");  // NOLINT(concurrency-mt-unsafe): one thread
  if (env != nullptr && env[0] != '\0') return env;
  return platform::DefaultStorageFolder();
}

}  // namespace

HostSession::HostSession(const HostOptions& options, std::string default_plugin,
                         EventPrinter* printer)
    : options_(options), default_plugin_(std::move(default_plugin)), printer_(printer) {}

double HostSession::Since(Clock::time_point from) const {
  return std::chrono::duration<double>(Clock::now() - from).count();
}

// Puts the seconds since start_ before the line. Lines sent straight to printer_, such as the
// summary, carry no time.
void HostSession::Post(const std::string& text) {
  printer_->Post(Format("%8.3f  ", Since(start_)) + text);
}

void HostSession::OnLogLine(void* context, const char* line) {
  auto* self = static_cast<HostSession*>(context);
  // This exact log line is how the session learns of a failed start: Run reads the flag once
  // InitQuibex has returned, and then plays no game. The line is still printed like the others.
  if (std::string(line) == kInitFailedLine) {
    platform::MutexLock lock(&self->mu_);
    self->init_failed_ = true;
  }
  self->Post(std::string("plug-in  ") + line);
}

void HostSession::OnStored(void* context, const wchar_t* key, unsigned int length) {
  auto* self = static_cast<HostSession*>(context);
  // Measured before taking the lock, so waiting for another thread does not add to the time.
  const double after_init = self->Since(self->init_time_);
  {
    platform::MutexLock lock(&self->mu_);
    ++self->banners_;
    self->banner_bytes_ += length;
    // A negative value means that no banner has come yet; later banners leave the first time
    // alone.
    if (self->first_banner_ < 0) self->first_banner_ = after_init;
  }
  self->Post("banner   " + Narrow(key) + "  " + std::to_string(length) + " bytes, " +
             Format("%.3f s after InitQuibex", after_init));
}

// banner_clicked is asked once after each sample of a showing. Only the
// thread of the current showing counts samples: a thread of an earlier
// showing that asks once more was clicked already and stays so.
bool HostSession::OnClickAsked(void* context) {
  auto* self = static_cast<HostSession*>(context);
  int samples;
  {
    platform::MutexLock lock(&self->mu_);
    const std::thread::id id = std::this_thread::get_id();
    // The first thread to ask after ResetClick becomes the thread of this showing.
    if (self->showing_thread_ == std::thread::id()) self->showing_thread_ = id;
    if (id != self->showing_thread_ || self->clicked_) return true;
    samples = ++self->samples_;
    // With click_after 4, samples 1 to 3 answer false and the fourth records the click. The time
    // is set under the same lock as the flag, so PlayShowing sees both or neither.
    if (samples < self->options_.click_after) return false;
    self->clicked_ = true;
    self->click_time_ = Clock::now();
  }
  self->Post("click    the user clicks the banner at sample " + std::to_string(samples));
  return true;
}

// Must run before StartQuibex: a click left from the last showing would end the new one on its
// first check, and the old thread id would keep the new thread from being counted.
void HostSession::ResetClick() {
  platform::MutexLock lock(&mu_);
  showing_thread_ = std::thread::id();
  samples_ = 0;
  clicked_ = false;
}

// The plug-in always reads "quibex.ini" by that relative name, so the host
// module is pointed at the folder that holds it.
bool HostSession::PrepareIni(std::string* error) {
  std::error_code code;
  const fs::path given(options_.ini);
  fs::path folder = given;
  // With an error code a missing path yields false instead of an exception. It then passes only if
  // its last part is quibex.ini, so a mistyped folder is refused.
  if (!fs::is_directory(given, code)) {
    if (given.filename() != kIniName) {
      *error = "--ini " + options_.ini + ": give quibex.ini or the folder that holds it";
      return false;
    }
    // "conf/quibex.ini" gives "conf"; a bare "quibex.ini" has no parent and gives ".".
    folder = given.parent_path().empty() ? fs::path(".") : given.parent_path();
  }
  ini_folder_ = folder.string();
  const fs::path file = folder / kIniName;
  // A missing file is only reported, since the plug-in can run on its defaults.
  if (!fs::exists(file, code)) Post("host     no " + file.string() + ": the plug-in's defaults");
  return true;
}

// What the plug-in will read, seen through the host module's own INI reader:
// for the progress bar and for explaining a refused showing.
void HostSession::ReadHostView() {
  // Run must have set the INI folder and the banner time override by now, or these values would
  // differ from those the plug-in gets.
  INIFile ini(kIniName);
  banner_time_ms_ = BannerTimeMs(ini.get("quibex", "bannertime"));
  // Only the exact text "0" switches a showing off.
  show_on_start_ = ini.get("quibex", "onstart") != "0";
  show_on_exit_ = ini.get("quibex", "onexit") != "0";
}

bool HostSession::WaitForBanner(const std::string& place) {
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(options_.banner_wait_s);
  const std::wstring key = Wide(place);
  for (;;) {
    // The store is looked at before the clock, so a wait of 0 seconds still finds a banner that is
    // already there.
    const std::vector<std::wstring> keys = Wrapper::MemStoreKeys();
    if (std::find(keys.begin(), keys.end(), key) != keys.end()) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// False means only that a showing began and did not end in time, which stops the round. A refused
// showing returns true and the games go on.
bool HostSession::PlayShowing(PluginModule* plugin, int game, bool before) {
  const std::string when = before ? "before" : "after";
  const std::string prefix = "game " + std::to_string(game) + "   ";
  Wrapper::SetGameToStart(before);
  Wrapper::SetInitialPage(options_.page);
  const std::string place = plugin->BannerPlaceId(options_.page, before);
  // A showing switched off in the INI is not waited for, as that could cost the whole banner wait
  // for nothing.
  if ((before && show_on_start_) || (!before && show_on_exit_)) {
    if (!WaitForBanner(place)) {
      Post(prefix + "no banner for " + place + " after " + std::to_string(options_.banner_wait_s) +
           " s; showing it all the same");
    }
  }
  ResetClick();
  // Counted before the start, so that any growth later belongs to this showing and not to an
  // earlier one.
  const std::size_t links = Wrapper::Hyperlinks().size();
  const Clock::time_point started = Clock::now();
  if (!plugin->StartQuibex(before)) {
    Post(prefix + "StartQuibex(" + (before ? "true" : "false") + ") refused: no showing " + when +
         " the game" +
         ((before ? !show_on_start_ : !show_on_exit_) ? " (switched off in the INI)" : ""));
    return true;
  }
  const double seconds = banner_time_ms_ / 1000.0;
  Post(prefix + "showing " + when + " the game: " + place + Format(", %.1f s", seconds));
  printer_->BeginBar(place, started, seconds);

  // Ten seconds of grace beyond the banner time: a 3 s banner is given up after 13 s.
  const Clock::time_point deadline =
      started + std::chrono::milliseconds(banner_time_ms_) + std::chrono::seconds(10);
  bool clicked = false;
  bool ended = false;
  Clock::time_point end;
  while (!ended && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    {
      // Flag and time are copied together. Without a click the copied time means nothing and is
      // replaced below when the command arrives.
      platform::MutexLock lock(&mu_);
      clicked = clicked_;
      end = click_time_;
    }
    // The command comes at the end of a showing without a click.
    if (!clicked && Wrapper::Hyperlinks().size() > links) {
      end = Clock::now();
      ended = true;
    }
    ended = ended || clicked;
  }
  // Comes before the outcome is checked, so the bar goes away on a timeout too.
  printer_->EndBar();
  if (!ended) {
    Post(prefix + "the showing did not end in time");
    return false;
  }
  Showing showing;
  showing.place = place;
  showing.seconds = std::chrono::duration<double>(end - started).count();
  showing.clicked = clicked;
  showings_.push_back(showing);
  Post(prefix + "showing ended after " + Format("%.3f s", showing.seconds) +
       (clicked ? ", clicked" : ", the plug-in sent \"com:banner_click\""));
  return true;
}

// The first showing that does not end stops the round, and Run then reports status 1.
bool HostSession::Play(PluginModule* plugin) {
  for (int game = 1; game <= options_.games; ++game) {
    if (!PlayShowing(plugin, game, true)) return false;
    Post("game " + std::to_string(game) + "   playing for " +
         std::to_string(options_.game_time_ms) + " ms");
    std::this_thread::sleep_for(std::chrono::milliseconds(options_.game_time_ms));
    if (!PlayShowing(plugin, game, false)) return false;
  }
  return true;
}

// The place ids are the server's: each one is made a plain file name in the
// folder, never a path.
void HostSession::SaveBanners() {
  if (options_.save_banners.empty()) return;
  std::error_code code;
  // An error here is not reported by itself; it shows as a failed line for each banner that cannot
  // be written.
  fs::create_directories(options_.save_banners, code);
  // Shared by the whole loop so that no two banners get one name: places "a/b" and "a:b" both
  // become "a_b", and the second gets "-2".
  std::set<std::string> taken;
  for (const std::wstring& key : Wrapper::MemStoreKeys()) {
    std::string bytes;
    if (!Wrapper::MemStoreGet(key, &bytes)) continue;
    std::string path;
    const bool saved =
        WriteBannerFile(options_.save_banners, BannerFileName(key, bytes, &taken), bytes, &path);
    printer_->Post(std::string(saved ? "saved    " : "FAILED to save ") + path + "  (" +
                   Narrow(key) + ")");
  }
}

void HostSession::Summarise(double uninit_seconds) {
  std::size_t banners;
  unsigned long long bytes;
  double first;
  {
    // Copies the figures in one go, so the lock is not held while lines are built and posted.
    platform::MutexLock lock(&mu_);
    banners = banners_;
    bytes = banner_bytes_;
    first = first_banner_;
  }
  const std::vector<std::wstring> keys = Wrapper::MemStoreKeys();
  double shown = 0;
  int clicks = 0;
  for (const Showing& s : showings_) {
    shown += s.seconds;
    clicks += s.clicked ? 1 : 0;
  }
  // The first number counts arrivals and the last the keys held now, so a banner stored again for
  // the same place raises only the first.
  printer_->Post("summary: " + std::to_string(banners) + " banners received (" +
                 std::to_string(bytes) + " bytes) for " + std::to_string(keys.size()) + " places");
  for (const std::wstring& key : keys) printer_->Post("  " + Narrow(key));
  printer_->Post("summary: " + std::to_string(showings_.size()) + " showings, " +
                 Format("%.3f s", shown) + " in all, " + std::to_string(clicks) + " clicked");
  printer_->Post(first < 0
                     ? std::string("summary: no banner arrived")
                     : "summary: first banner " + Format("%.3f s", first) + " after InitQuibex");
  printer_->Post("summary: UninitQuibex blocked the host " + Format("%.3f s", uninit_seconds));

  const std::string folder = StorageFolder();
  std::error_code code;
  std::vector<std::pair<std::string, std::uintmax_t>> files;
  // The error code form does not throw: a folder that cannot be opened is listed as having 0
  // files.
  for (fs::directory_iterator it(folder, code), end; !code && it != end; it.increment(code)) {
    files.emplace_back(it->path().filename().string(), it->file_size(code));
  }
  // Directory order is unspecified; sorting by name makes two runs easy to compare.
  std::sort(files.begin(), files.end());
  printer_->Post("storage folder " + folder + ": " + std::to_string(files.size()) + " files");
  for (const auto& file : files) {
    printer_->Post("  " + file.first + "  " + std::to_string(file.second) + " bytes");
  }
  if (!options_.save_banners.empty()) {
    printer_->Post("banner files saved in " + options_.save_banners);
  }
}

int HostSession::Run() {
  std::string error;
  if (!PrepareIni(&error)) {
    printer_->Post("quibex-host: " + error);
    return 1;
  }
  Wrapper::SetIniFolder(ini_folder_.c_str());
  // --banner-time: the host module itself answers "bannertime", so the file
  // (which may hold the pass phrase) is neither changed nor copied.
  if (options_.banner_time_s != 0) {
    Wrapper::SetIniOverride("quibex", "bannertime", std::to_string(options_.banner_time_s).c_str());
  }
  ReadHostView();
  const std::string log_target =
      options_.log_file.empty() ? platform::NullDevice() : options_.log_file;
  if (!Wrapper::SetLogFile(log_target.c_str())) {
    Post("host     cannot open " + log_target + " for the plug-in's log");
  }
  // The hooks go in before the plug-in is loaded, so its first log lines and banners are caught.
  Wrapper::SetLogHook(&HostSession::OnLogLine, this);
  Wrapper::SetMemStoreHook(&HostSession::OnStored, this);
  // Set only for a positive click_after. With 0 the hook would take the very first sample as the
  // click.
  if (options_.click_after > 0) Wrapper::SetBannerClickedHook(&HostSession::OnClickAsked, this);

  const std::string path = options_.plugin.empty() ? default_plugin_ : options_.plugin;
  int status = 0;
  double uninit_seconds = 0;
  {
    PluginModule plugin(path);
    if (!plugin.loaded()) {
      printer_->Post("quibex-host: cannot load the plug-in " + path + ": " + plugin.error());
      // The override lives in the host module, not in this session, so this early return must
      // clear it as well.
      Wrapper::SetIniOverride("quibex", "bannertime", nullptr);
      return 1;
    }
    wchar_t name[64] = {0};
    wchar_t version[64] = {0};
    plugin.GetDvPluginInfo(name, version);
    Post("host     loaded " + Narrow(name) + " " + Narrow(version) + " from " + path);
    plugin.InitDvPlugin();  // the one read of the INI file
    Wrapper::SetIniOverride("quibex", "bannertime", nullptr);
    Post("host     InitQuibex");
    // Taken before the call because banners may arrive while InitQuibex is still running, and
    // OnStored measures from here.
    init_time_ = Clock::now();
    plugin.InitQuibex(options_.client_data.c_str());
    bool failed;
    {
      platform::MutexLock lock(&mu_);
      failed = init_failed_;
    }
    // A failed start skips the games, yet UninitQuibex and CleanupDvPlugin below still run.
    if (failed || !Play(&plugin)) status = 1;
    Post("host     UninitQuibex");
    const Clock::time_point uninit = Clock::now();
    plugin.UninitQuibex();
    uninit_seconds = Since(uninit);
    Post("host     UninitQuibex returned after " + Format("%.3f s", uninit_seconds));
    plugin.CleanupDvPlugin();
    // Cleared only after the plug-in has shut down, so its last log lines are still printed, and
    // no hook keeps a pointer to this session afterwards.
    Wrapper::SetLogHook(nullptr, nullptr);
    Wrapper::SetMemStoreHook(nullptr, nullptr);
    Wrapper::SetBannerClickedHook(nullptr, nullptr);
  }
  // Runs after the plug-in's shutdown and before the summary, whose last line refers to the saved
  // files.
  SaveBanners();
  Summarise(uninit_seconds);
  if (status != 0) printer_->Post("quibex-host: the session did not complete");
  return status;
}

}  // namespace SampleHost
