#include "ade/message.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <tuple>
#include <utility>

#include "ade/wire_format.h"

namespace ADE {

const char kProtocolVersion[] = "1.3";

namespace {

const unsigned char kMarker[2] = {0x01, 0x03};

// Each text of a record, in wire order. Items go as storage positions
// 4, 1, 2, 3, 5, 7, 6, 8, 9 and reports as 1, 3, 4, 5, 2, 6, 7.
std::array<std::string*, 9> WireOrder(BannerItem& item) {
  return {&item.text4, &item.contentName,  &item.placeId,   &item.text3,  &item.minFraction,
          &item.text7, &item.minSizeRatio, &item.startTime, &item.endTime};
}

std::array<const std::string*, 9> WireOrder(const BannerItem& item) {
  return {&item.text4, &item.contentName,  &item.placeId,   &item.text3,  &item.minFraction,
          &item.text7, &item.minSizeRatio, &item.startTime, &item.endTime};
}

std::array<std::string*, 7> WireOrder(DisplayReport& report) {
  return {&report.contentName,  &report.averageFraction, &report.averageSizeRatio,
          &report.displayTime,  &report.placeId,         &report.reportTime,
          &report.applicationId};
}

std::array<const std::string*, 7> WireOrder(const DisplayReport& report) {
  return {&report.contentName,  &report.averageFraction, &report.averageSizeRatio,
          &report.displayTime,  &report.placeId,         &report.reportTime,
          &report.applicationId};
}

template <typename Texts>
bool ReadTexts(const unsigned char* data, int length, int& cursor, const Texts& texts) {
  for (std::string* text : texts) {
    if (!ReadText(data, length, cursor, *text)) return false;
  }
  return true;
}

template <typename Texts>
void WriteTexts(const Texts& texts, std::string& out) {
  for (const std::string* text : texts) WriteText(*text, out);
}

// Every text of a record takes one byte of input at least (a count byte 0).
template <typename Record>
constexpr int MinimumRecordBytes() {
  return static_cast<int>(std::tuple_size<decltype(WireOrder(std::declval<Record&>()))>::value);
}

// Reads a count and then that many records. The count is believed only as far
// as the input could hold that many records and the records fit in what is
// left of `budget` (bytes); then exactly that much is reserved, so that no
// growth of the list ever holds two copies of it.
// At most `keep` records are kept (the first ones); the others are read into
// one scratch record and dropped, so that their cost is one record's.
template <typename Record>
bool ReadRecords(const unsigned char* data, int length, int& cursor, std::uint64_t& budget,
                 std::vector<Record>& out, std::size_t keep = SIZE_MAX) {
  std::int32_t count = 0;
  if (!ReadNumber(data, length, cursor, count)) return false;
  if (count <= 0) return true;
  if (count > (length - cursor) / MinimumRecordBytes<Record>()) return false;
  const std::size_t kept = std::min(static_cast<std::size_t>(count), keep);
  const std::uint64_t cost = static_cast<std::uint64_t>(kept) * sizeof(Record);
  if (cost > budget) return false;
  budget -= cost;
  out.reserve(kept);
  // Each record is read in place; on a failure the whole parse is dropped, so
  // a record left half read is never seen.
  for (std::size_t i = 0; i < kept; ++i) {
    out.emplace_back();
    if (!ReadTexts(data, length, cursor, WireOrder(out.back()))) return false;
  }
  Record dropped;
  for (std::size_t i = kept; i < static_cast<std::size_t>(count); ++i) {
    if (!ReadTexts(data, length, cursor, WireOrder(dropped))) return false;
  }
  return true;
}

// Records are equal when all their texts are; the order of comparing does not
// matter, so the wire order serves.
template <typename Record>
bool SameTexts(const Record& a, const Record& b) {
  const auto x = WireOrder(a);
  const auto y = WireOrder(b);
  return std::equal(x.begin(), x.end(), y.begin(),
                    [](const std::string* p, const std::string* q) { return *p == *q; });
}

template <typename Record>
void WriteRecords(const std::vector<Record>& records, std::string& out) {
  WriteNumber(static_cast<std::int32_t>(records.size()), out);
  for (const Record& record : records) WriteTexts(WireOrder(record), out);
}

template <typename Texts>
std::size_t TextsSize(const Texts& texts) {
  std::size_t size = 0;
  for (const std::string* text : texts) size += TextSize(*text);
  return size;
}

template <typename Record>
std::size_t RecordsSize(const std::vector<Record>& records) {
  std::size_t size = NumberSize(static_cast<std::int32_t>(records.size()));
  for (const Record& record : records) size += TextsSize(WireOrder(record));
  return size;
}

bool ReadBlob(const unsigned char* data, int length, int& cursor, std::vector<unsigned char>& out) {
  const int size = ReadLength(data, length, cursor);
  if (size < 0 || size > length - cursor) return false;
  out.assign(data + cursor, data + cursor + size);
  cursor += size;
  return true;
}

// The copy is made before the old blob is released, so `data` may point into
// it. A blob of length 0 holds no array: the old storage is given back.
void CopyBlob(const void* data, int length, std::vector<unsigned char>& blob) {
  std::vector<unsigned char> copy;
  if (data != nullptr && length > 0) {
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    copy.assign(bytes, bytes + length);
  }
  blob.swap(copy);
}

}  // namespace

Message::Message() = default;

Message::Message(std::int32_t kind, const std::string& text1, const std::string& applicationId,
                 const std::string& version)
    : kind(kind), text1(text1), applicationId(applicationId), version(version) {}

Message::Message(const void* data, int length) { Parse(data, length); }

Message::~Message() = default;

void Message::Clear() {
  kind = 0;
  for (std::string* text : {&text1, &applicationId, &version, &text4, &zone, &placeId, &contentName,
                            &sentTime, &reportId, &buffer}) {
    text->clear();
  }
  bannerItems.clear();
  reports.clear();
  entries.fill(MessageEntry());
  CopyBlob(nullptr, 0, blob1);
  CopyBlob(nullptr, 0, blob2);
}

void Message::Reset(std::int32_t kind, const std::string& text1, const std::string& applicationId,
                    const std::string& version) {
  // Copies first: the arguments may be this message's own fields.
  std::string t1 = text1, app = applicationId, ver = version;
  Clear();
  this->kind = kind;
  this->text1 = std::move(t1);
  this->applicationId = std::move(app);
  this->version = std::move(ver);
}

void Message::Serialize() {
  std::string out;  // SerializeTo allocates it once, at its final size
  SerializeTo(out);
  buffer.swap(out);
}

std::size_t Message::SerializedSize() const {
  std::size_t size = sizeof kMarker + NumberSize(kind) + TextsSize(HeaderTexts());
  size += RecordsSize(bannerItems) + RecordsSize(reports);
  for (const MessageEntry& entry : entries) size += TextSize(entry.text) + NumberSize(entry.number);
  return size + BlobSize(blob1.data(), static_cast<int>(blob1.size())) +
         BlobSize(blob2.data(), static_cast<int>(blob2.size()));
}

void Message::SerializeTo(std::string& out) const {
  // Room for the whole message at once; growing at least twofold keeps
  // repeated appends to one string linear.
  const std::size_t needed = out.size() + SerializedSize();
  if (needed > out.capacity()) out.reserve(std::max(needed, 2 * out.capacity()));
  out.append(reinterpret_cast<const char*>(kMarker), sizeof kMarker);
  WriteNumber(kind, out);
  WriteTexts(HeaderTexts(), out);
  WriteRecords(bannerItems, out);
  WriteRecords(reports, out);
  for (const MessageEntry& entry : entries) {
    WriteText(entry.text, out);
    WriteNumber(entry.number, out);
  }
  WriteBlob(blob1.data(), static_cast<int>(blob1.size()), out);
  WriteBlob(blob2.data(), static_cast<int>(blob2.size()), out);
}

std::array<const std::string*, 9> Message::HeaderTexts() const {
  return {&text1,   &applicationId, &version,  &text4,   &zone,
          &placeId, &contentName,   &sentTime, &reportId};
}

void Message::Parse(const void* data, int length) {
  // Read into a fresh message so that `data` may point into this one (its
  // buffer, say), which is only replaced once the input has been read.
  Message parsed;
  bool ok = false;
  try {
    ok = parsed.ReadFrom(data, length);
  } catch (const std::exception&) {
    // Memory ran out (bad_alloc, length_error): a failed parse like any other.
    ok = false;
  }
  // Neither clearing nor moving allocates, so nothing below can throw.
  Clear();
  if (ok) *this = std::move(parsed);
}

bool Message::ReadFrom(const void* data, int length) {
  if (data == nullptr || length < 3) return false;
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  if (std::memcmp(bytes, kMarker, sizeof kMarker) != 0) return false;
  int cursor = sizeof kMarker;
  std::uint64_t budget =
      kParseRecordFactor * static_cast<std::uint64_t>(length) + kParseRecordAllowance;
  return ParseFields(bytes, length, cursor) && ParseLists(bytes, length, cursor, budget) &&
         ParseBlobs(bytes, length, cursor);
}

bool Message::ParseFields(const unsigned char* data, int length, int& cursor) {
  if (!ReadNumber(data, length, cursor, kind)) return false;
  if (!ReadTexts(data, length, cursor,
                 std::array<std::string*, 3>{&text1, &applicationId, &version})) {
    return false;
  }
  if (version != kProtocolVersion) return false;
  return ReadTexts(
      data, length, cursor,
      std::array<std::string*, 6>{&text4, &zone, &placeId, &contentName, &sentTime, &reportId});
}

bool Message::ParseLists(const unsigned char* data, int length, int& cursor,
                         std::uint64_t& budget) {
  if (!ReadRecords(data, length, cursor, budget, bannerItems, kMaxBannerItems)) return false;
  if (!ReadRecords(data, length, cursor, budget, reports)) return false;
  for (MessageEntry& entry : entries) {
    if (!ReadText(data, length, cursor, entry.text)) return false;
    if (!ReadNumber(data, length, cursor, entry.number)) return false;
  }
  return true;
}

bool Message::ParseBlobs(const unsigned char* data, int length, int& cursor) {
  return ReadBlob(data, length, cursor, blob1) && ReadBlob(data, length, cursor, blob2);
}

void Message::AppendBannerItem(const BannerItem& item) { bannerItems.push_back(item); }

void Message::AppendDisplayReport(const DisplayReport& report) { reports.push_back(report); }

void Message::SetBlob1(const void* data, int length) { CopyBlob(data, length, blob1); }

void Message::SetBlob2(const void* data, int length) { CopyBlob(data, length, blob2); }

bool operator==(const BannerItem& a, const BannerItem& b) { return SameTexts(a, b); }

bool operator!=(const BannerItem& a, const BannerItem& b) { return !(a == b); }

bool operator==(const DisplayReport& a, const DisplayReport& b) { return SameTexts(a, b); }

bool operator!=(const DisplayReport& a, const DisplayReport& b) { return !(a == b); }

bool operator==(const MessageEntry& a, const MessageEntry& b) {
  return a.text == b.text && a.number == b.number;
}

bool operator!=(const MessageEntry& a, const MessageEntry& b) { return !(a == b); }

bool operator==(const Message& a, const Message& b) {
  return a.kind == b.kind && a.text1 == b.text1 && a.applicationId == b.applicationId &&
         a.version == b.version && a.text4 == b.text4 && a.zone == b.zone &&
         a.placeId == b.placeId && a.contentName == b.contentName && a.sentTime == b.sentTime &&
         a.reportId == b.reportId && a.bannerItems == b.bannerItems && a.reports == b.reports &&
         a.entries == b.entries && a.blob1 == b.blob1 && a.blob2 == b.blob2;
}

bool operator!=(const Message& a, const Message& b) { return !(a == b); }

}  // namespace ADE
