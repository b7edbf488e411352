// Group "message": serializing and parsing the protocol message, against a
// memcpy of the same number of bytes into a buffer that is kept (the least a
// serializer or a parser must do with them). Cases: a banner file reply with
// a 1 MiB blob, zone replies of 1,000, 10,000 and 100,000 banner items, and
// the empty message (the version and nothing else). The zone cases also give
// the cost per item, to show how it changes as the reply grows.
//
// Usage: message_bench [Google Benchmark flags]; see gbench_lines.h.
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ade/message.h"
#include "tools/bench/gbench_lines.h"

namespace {

const char kGroup[] = "message";
const char kMemcpy[] = "memcpy of the same bytes";

ADE::Message BannerReply(std::size_t blob_size) {
  ADE::Message m(ADE::kFileKind, "", "bench", ADE::kProtocolVersion);
  m.placeId = "main";
  m.contentName = "banner00001.gif";
  std::mt19937 random(7);
  std::vector<unsigned char> blob(blob_size);
  for (unsigned char& b : blob) b = static_cast<unsigned char>(random());
  m.SetBlob1(blob.data(), static_cast<int>(blob.size()));
  return m;
}

ADE::Message ZoneReply(int items) {
  ADE::Message m(ADE::kZoneKind, "", "bench", ADE::kProtocolVersion);
  m.zone = "MAINZONE";
  for (int i = 0; i < items; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "banner%05d.gif", i);
    ADE::BannerItem item;
    item.contentName = name;
    item.placeId = "main";
    item.minFraction = "0.5";
    item.minSizeRatio = "0.25";
    item.startTime = "01.01.2009 00:00:00";
    item.endTime = "31.12.2030 23:59:59";
    m.AppendBannerItem(item);
  }
  return m;
}

std::string Size(std::size_t bytes) {
  char text[32];
  const auto size = static_cast<double>(bytes);
  if (bytes < 1024) {
    std::snprintf(text, sizeof text, "%zu B", bytes);
  } else if (bytes < std::size_t{1024} * 1024) {
    std::snprintf(text, sizeof text, "%.0f KiB", size / 1024.0);
  } else {
    std::snprintf(text, sizeof text, "%.1f MiB", size / (1024.0 * 1024.0));
  }
  return text;
}

// Registers serialize, parse and the memcpy for one message. False when the
// message does not survive its own serialized form.
bool RegisterCase(const std::string& name, const ADE::Message& original, int items) {
  static std::vector<ADE::Message*> messages;  // live until the program ends
  auto* message = new ADE::Message(original);
  messages.push_back(message);
  message->Serialize();
  const std::string* bytes = &message->buffer;
  if (!(ADE::Message(bytes->data(), static_cast<int>(bytes->size())) == original)) {
    std::fprintf(stderr, "message_bench: %s does not parse back\n", name.c_str());
    return false;
  }
  const std::string kase = name + " (" + Size(bytes->size()) + ")";
  const auto size = static_cast<std::int64_t>(bytes->size());

  bench::Register({kGroup, kase, "Serialize", {kMemcpy}}, [=](benchmark::State& s) {
    ADE::Message m(*message);
    for (auto _ : s) {
      m.Serialize();
      benchmark::DoNotOptimize(m.buffer.data());
    }
    s.SetBytesProcessed(s.iterations() * size);
    if (items > 0) s.counters["items"] = items;
  });
  bench::Register({kGroup, kase, "Parse", {kMemcpy}}, [=](benchmark::State& s) {
    ADE::Message m;
    for (auto _ : s) {
      m.Parse(bytes->data(), static_cast<int>(bytes->size()));
      benchmark::DoNotOptimize(m.kind);
    }
    s.SetBytesProcessed(s.iterations() * size);
    if (items > 0) s.counters["items"] = items;
  });
  bench::Register({kGroup, kase, kMemcpy, {}}, [=](benchmark::State& s) {
    std::vector<char> target(bytes->size() + 1);
    for (auto _ : s) {
      std::memcpy(target.data(), bytes->data(), bytes->size());
      benchmark::ClobberMemory();
    }
    s.SetBytesProcessed(s.iterations() * size);
  });
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  bool ok = RegisterCase("banner reply, 1 MiB blob", BannerReply(std::size_t{1024} * 1024), 0);
  ok = RegisterCase("zone reply, 1,000 items", ZoneReply(1000), 1000) && ok;
  ok = RegisterCase("zone reply, 10,000 items", ZoneReply(10000), 10000) && ok;
  ok = RegisterCase("zone reply, 100,000 items", ZoneReply(100000), 100000) && ok;
  ok = RegisterCase("empty message", ADE::Message(ADE::kZoneKind, "", "", ADE::kProtocolVersion),
                    0) &&
       ok;
  if (!ok) return 1;
  return bench::RunBenchmarks(argc, argv);
}
