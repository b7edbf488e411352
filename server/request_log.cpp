/*
 * Formats log lines and writes them to one stream. Write and Note build the whole text first, then
 * Line writes and flushes it under the mutex, so lines stay whole. The time is taken before the
 * lock, so neighbouring lines may be slightly out of time order.
 */
#include "server/request_log.h"

#include "platform/clock.h"

namespace AdServer {
namespace {

// Counts bytes before escaping: at four characters each, 80 bytes can become 320, plus the dots.
constexpr std::size_t kMaxNameBytes = 80;

std::string TimeText() {
  const platform::SystemTime t = platform::CurrentSystemTime();
  char text[64];
  std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u.%03uZ", t.wYear, t.wMonth, t.wDay,
                t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
  return text;
}

}  // namespace

void RequestLog::Write(const std::string& peer, std::int32_t kind, const std::string& name,
                       const std::string& result) {
  std::string line = TimeText() + " " + peer + " kind=";
  line += kind < 0 ? std::string("-") : std::to_string(kind);
  if (!name.empty()) line += " name=\"" + Escape(name) + "\"";
  line += " " + result;
  Line(line);
}

void RequestLog::Note(const std::string& text) { Line(TimeText() + " " + text); }

void RequestLog::Line(const std::string& text) {
  platform::MutexLock lock(&mutex_);
  if (out_ == nullptr) return;
  std::fprintf(out_, "%s\n", text.c_str());
  std::fflush(out_);
}

// The highest byte comes first: 0x7F000001 gives 127.0.0.1.
std::string RequestLog::PeerText(std::uint32_t address) {
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
         std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

std::string RequestLog::Escape(const std::string& name) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < name.size() && i < kMaxNameBytes; ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    // Quote and backslash are escaped too, so a name cannot end its quoted field or imitate an
    // escape. A newline, 0x0A, becomes \x0a.
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += kDigits[c >> 4];
      out += kDigits[c & 15];
    }
  }
  if (name.size() > kMaxNameBytes) out += "...";
  return out;
}

}  // namespace AdServer
