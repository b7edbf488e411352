// libFuzzer harness for the reference server's zone file reader
// (AdServer::ParseZoneFile).
//
// Properties: a refusal names a line of the text; an accepted file gives only
// items that the client takes as written: zone, place and a plain content
// name present, no control bytes, thresholds that the client's conversion
// reads as the same finite real (not the 0 it falls back to), validity times
// in the client's day-first form; and the zone replies built from them
// survive the wire as they are.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ade/file_utilities.h"
#include "ade/message.h"
#include "ade/text_utilities.h"
#include "ade/time_text.h"
#include "server/core/zone_file.h"

namespace {

void Fail(const char* what) {
  std::fprintf(stderr, "zone_file_fuzz: %s\n", what);
  std::abort();
}

bool HasControlBytes(const std::string& text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

// True when the number's digits before any exponent are all zero.
bool WrittenAsZero(const std::string& text) {
  for (char c : text) {
    if (c == 'e' || c == 'E') break;
    if (c >= '1' && c <= '9') return false;
  }
  return true;
}

void CheckThreshold(const std::string& text) {
  const float read = ADE::TextToReal(text);
  if (!std::isfinite(read)) Fail("a threshold the client reads as no finite number");
  if (read == 0.0f && !WrittenAsZero(text)) Fail("a threshold the client reads as 0");
  const double exact = std::strtod(text.c_str(), nullptr);
  if (std::fabs(exact - read) > std::fabs(exact) * 1e-6 + 1e-44) {
    Fail("a threshold the client reads as another number");
  }
}

void CheckTime(const std::string& text) {
  const platform::SystemTime time = ADE::ParseTimeDayFirst(text);
  char expected[40];
  std::snprintf(expected, sizeof expected, "%02u.%02u.%04u %02u:%02u:%02u", time.wDay, time.wMonth,
                time.wYear, time.wHour, time.wMinute, time.wSecond);
  if (text != expected || time.wYear == 0) Fail("a validity time the client reads otherwise");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  platform::SystemTime now{};
  now.wYear = 2026;
  now.wMonth = 12;
  now.wDay = 23;
  now.wHour = 14;
  AdServer::ZoneTable zones = {{"KEPT", {}}};
  std::string error;
  if (!AdServer::ParseZoneFile(text, now, &zones, &error)) {
    if (zones.count("KEPT") != 1) Fail("a refused file changed the table");
    if (error.compare(0, 5, "line ") != 0) Fail("a refusal names no line");
    const long line = std::strtol(error.c_str() + 5, nullptr, 10);
    long lines = 1;
    for (char c : text) lines += c == '\n';
    if (line < 1 || line > lines) Fail("a refusal names a line the text does not have");
    return 0;
  }
  for (const auto& zone : zones) {
    if (zone.first.empty() || HasControlBytes(zone.first)) Fail("a zone name the client lacks");
    ADE::Message reply(ADE::kZoneKind, "", "", ADE::kProtocolVersion);
    reply.zone = zone.first;
    for (const ADE::BannerItem& item : zone.second) {
      if (item.placeId.empty() || !ADE::IsPlainFileName(item.contentName)) {
        Fail("an item without its place or with a content name that is no plain file name");
      }
      for (const std::string* field :
           {&item.placeId, &item.contentName, &item.text3, &item.text4, &item.text7}) {
        if (HasControlBytes(*field)) Fail("a control byte in an item's text");
      }
      CheckThreshold(item.minFraction);
      CheckThreshold(item.minSizeRatio);
      CheckTime(item.startTime);
      CheckTime(item.endTime);
      reply.AppendBannerItem(item);
    }
    reply.Serialize();
    const ADE::Message read(reply.buffer.data(), static_cast<int>(reply.buffer.size()));
    if (!(read == reply)) Fail("a zone reply does not survive the wire");
  }
  return 0;
}
