// ADE::Message: the one application-level message of the ad protocol, used
// for every request and reply and for the files of the storage folder.
//
// Serialized form (all numbers as decimal counted texts, see wire_format.h):
// the marker 0x01 0x03; kind; text1, applicationId, version, text4, zone,
// placeId, contentName, sentTime, reportId; the banner item count and the
// items; the display report count and the reports; the three entries (text
// then number); blob1; blob2. Nothing follows: the frame gives the length.
//
// Ownership: a message owns its lists, its blobs and its buffer; the records
// in the lists are independent copies. Messages are made with new, passed as
// Message*, and deleted by their last owner.
//
// Thread safety: none. A message belongs to one thread at a time.
//
// Failure: nothing is reported and nothing is thrown. A parse that fails
// leaves an empty message (kind 0, no texts, no items), which every handler
// ignores.
#ifndef QUIBEX_ADE_MESSAGE_H_
#define QUIBEX_ADE_MESSAGE_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ade/message_file.h"

namespace ADE {

// The message kinds this client makes or tests.
constexpr std::int32_t kZoneKind = 2;    // zone request and reply
constexpr std::int32_t kReportKind = 3;  // display report
constexpr std::int32_t kFileKind = 6;    // banner file request and reply

// The protocol version of every message made, and the only one accepted.
extern const char kProtocolVersion[];

// The banner items that Parse keeps of a message: the first ones, in order.
// The rest are read past, to the reports and the blobs after them, but not
// kept, so that every build keeps the same items of a large zone, whatever
// the size of a record in memory.
constexpr std::size_t kMaxBannerItems = 4096;

// What one Parse may allocate. The banner items kept and the display reports
// take at most kParseRecordFactor times the input length plus
// kParseRecordAllowance bytes of records (sizeof of each record); their
// texts, the other texts and the blobs are copies of input bytes and
// together never exceed the input. A message that would need more fails to
// parse: the kept items (kMaxBannerItems of them at most) always fit, so only
// a report list can. Serialize's output always parses when its reports
// average 72 serialized bytes or more, and with up to about 4,800 reports
// whatever their size. Without the limit, a hostile body of 9-byte records
// would cost 32 times its size.
constexpr std::uint64_t kParseRecordFactor = 4;
constexpr std::uint64_t kParseRecordAllowance = 1u << 20;

// One banner of a zone. Fields in storage order; the wire order differs.
struct BannerItem {
  std::string contentName;   // the banner file's name
  std::string placeId;       // where the banner is shown
  std::string text3;         // carried unread
  std::string text4;         // carried unread
  std::string minFraction;   // real in decimal text
  std::string minSizeRatio;  // real in decimal text
  std::string text7;         // carried unread
  std::string startTime;     // day-first form, UTC
  std::string endTime;       // day-first form, UTC
};

// How long and how prominently a banner was shown. All texts empty in a record
// with nothing to report.
struct DisplayReport {
  std::string contentName;
  std::string placeId;
  std::string averageFraction;   // real in decimal text
  std::string averageSizeRatio;  // real in decimal text
  std::string displayTime;       // milliseconds, integer in decimal text
  std::string reportTime;        // dotted form, UTC
  std::string applicationId;
};

// A text and a number, carried in every message and given no meaning here.
struct MessageEntry {
  std::string text;
  std::int32_t number = 0;
};

class Message {
 public:
  // An empty message, as after Clear().
  Message();
  // An empty message with the first four fields set.
  Message(std::int32_t kind, const std::string& text1, const std::string& applicationId,
          const std::string& version);
  // An empty message on which Parse(data, length) has run.
  Message(const void* data, int length);
  virtual ~Message();

  Message(const Message&) = default;
  Message& operator=(const Message&) = default;
  Message(Message&&) = default;
  Message& operator=(Message&&) = default;

  // kind 0; every text, both lists, both blobs, the entries and buffer empty.
  void Clear();
  // Clear(), then sets the first four fields.
  void Reset(std::int32_t kind, const std::string& text1, const std::string& applicationId,
             const std::string& version);

  // Rebuilds `buffer` from the fields, which stay unchanged.
  void Serialize();
  // Appends the serialized form of the fields to `out`; `buffer` is not used.
  void SerializeTo(std::string& out) const;
  // The number of bytes that SerializeTo appends.
  std::size_t SerializedSize() const;

  // Clear(), then reads the fields from the `length` bytes at `data`, which
  // are only read and not kept. `buffer` stays empty. On any failure (no
  // marker, a version other than kProtocolVersion, input used up before the
  // second blob, an unreadable or negative length, a blob longer than the
  // rest, more records than the input could hold or than the allocation
  // limit above allows, memory running out) the message is left empty.
  // Never throws. Bytes after the second blob are ignored.
  void Parse(const void* data, int length);

  void AppendBannerItem(const BannerItem& item);
  void AppendDisplayReport(const DisplayReport& report);

  // Replaces a blob with a copy of `length` bytes; null data or a length of 0
  // or less leaves it empty.
  void SetBlob1(const void* data, int length);
  void SetBlob2(const void* data, int length);

  std::int32_t kind = 0;
  std::string text1;          // written empty, never read
  std::string applicationId;  // the application identifier
  std::string version;        // the protocol version
  std::string text4;          // written empty, never read
  std::string zone;           // zone name (kind 2)
  std::string placeId;        // place id (kind 6 request)
  std::string contentName;    // banner file name (kind 6)
  std::string sentTime;       // dotted form: when the report was taken over (kind 3)
  std::string reportId;       // compact form: names a stored report (kind 3 and reply)
  std::vector<BannerItem> bannerItems;
  std::vector<DisplayReport> reports;
  std::array<MessageEntry, 3> entries;
  std::vector<unsigned char> blob1;  // the banner file's bytes (kind 6 reply)
  std::vector<unsigned char> blob2;  // the host's client data (kind 3)
  std::string buffer;                // the bytes of the last Serialize()

 private:
  // The texts between the kind and the banner items, in wire order.
  std::array<const std::string*, 9> HeaderTexts() const;
  // Reads the fields into this (empty) message; false on any failure.
  bool ReadFrom(const void* data, int length);
  bool ParseFields(const unsigned char* data, int length, int& cursor);
  bool ParseLists(const unsigned char* data, int length, int& cursor, std::uint64_t& budget);
  bool ParseBlobs(const unsigned char* data, int length, int& cursor);
};

// Field by field; `buffer` is not compared.
bool operator==(const BannerItem& a, const BannerItem& b);
bool operator!=(const BannerItem& a, const BannerItem& b);
bool operator==(const DisplayReport& a, const DisplayReport& b);
bool operator!=(const DisplayReport& a, const DisplayReport& b);
bool operator==(const MessageEntry& a, const MessageEntry& b);
bool operator!=(const MessageEntry& a, const MessageEntry& b);
bool operator==(const Message& a, const Message& b);
bool operator!=(const Message& a, const Message& b);

}  // namespace ADE

#endif  // QUIBEX_ADE_MESSAGE_H_
