// AdServer::RequestHandler: one decrypted request in, one reply or a refusal
// out. It knows nothing of connections, so that a fuzzer or a test can call
// it with any bytes.
//
// Requests and replies (every reply carries the protocol version):
//  - kind 2, zone request: the reply is kind 2 with the zone name and the
//    zone's banner items from the campaign served now (served_campaign.h);
//    a zone it does not name gets the reply with no items.
//  - kind 6, file request: the reply is kind 6 with the content name and the
//    file's bytes in blob1, from the stored banners when the campaign comes
//    from the store, else from the banner folder; a plain name without a
//    file gets an empty blob1 (the client then keeps waiting); a name that
//    is not a plain file name is refused and no file is opened.
//  - kind 3, display report: recorded in the report store (once per distinct
//    bytes); the reply, kind 3 with the message's reportId, is made only after
//    the record is committed. A report with no display report, one above
//    the report limits (its client data or any of its texts longer than
//    ReportLimits allows: refused, never cut), or one the store could not
//    commit, is refused, so the client keeps it.
//  - anything else (bytes that do not parse, another protocol version, a
//    wrong pass phrase, another kind) is refused.
//
// Thread safety: Handle may run on any number of threads at once; each
// zone or file reply is built from the one campaign value it took from the
// slot, the report store and the banner cache lock for themselves.
//
// Each request is told to the observer, when there is one (server_observer.h).
//
// Ownership: borrows the campaign slot, the store and the observer, which
// must outlive it.
#ifndef QUIBEX_SERVER_CORE_REQUEST_HANDLER_H_
#define QUIBEX_SERVER_CORE_REQUEST_HANDLER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "server/core/banner_cache.h"
#include "server/core/served_campaign.h"
#include "server/core/server_observer.h"
#include "server/core/zone_file.h"
#include "server/store/report_store.h"

namespace AdServer {

struct Outcome {
  bool refused = true;
  std::string reply;  // the serialized reply, when not refused and no frame is given
  // The reply as it goes on the wire (length field and encrypted message),
  // when it was made ahead and is shared: a kept banner's.
  std::shared_ptr<const std::string> frame;
  std::int32_t kind = 0;  // the request's kind (0 for bytes that did not parse)
  std::string name;       // zone, content name or report id, for the log
  std::string result;     // what happened, for the log
};

// What one report may store. The client data is the host's opaque text; the
// texts (report id, times, application id, and each entry's place, content
// name and numbers) are a few dozen bytes from an honest client.
struct ReportLimits {
  std::size_t max_client_data_bytes = 65536;
  std::size_t max_text_bytes = 256;
};

// One report request for HandleReports: the request parsed from the `length`
// bytes at `data`, and its peer; borrowed for the call.
struct ReportRequest {
  const ADE::Message* request = nullptr;
  const void* data = nullptr;
  int length = 0;
  const std::string* peer = nullptr;
};

class RequestHandler {
 public:
  // Banner files above `max_file_bytes` are not served. With `banners`,
  // file replies come from it (kept in memory, encrypted once) and
  // `banner_folder` and `max_file_bytes` are its.
  RequestHandler(const CampaignSlot* campaign, std::string banner_folder, ReportStore* store,
                 std::size_t max_file_bytes, ReportLimits report_limits = ReportLimits(),
                 ServerObserver* observer = nullptr, BannerCache* banners = nullptr);
  // Serves a copy of `zones`, fixed, with banners from the folder.
  RequestHandler(const ZoneTable* zones, std::string banner_folder, ReportStore* store,
                 std::size_t max_file_bytes, ReportLimits report_limits = ReportLimits(),
                 ServerObserver* observer = nullptr, BannerCache* banners = nullptr);

  // `peer` (dotted address) is recorded with reports.
  Outcome Handle(const void* data, int length, const std::string& peer) const;
  // The same for a request already parsed from `data`.
  Outcome Handle(const ADE::Message& request, const void* data, int length,
                 const std::string& peer) const;
  // Handle for several report requests (kind 3) at once: those within the
  // limits go to the store together, into one commit. One outcome each, in
  // their order.
  std::vector<Outcome> HandleReports(const std::vector<ReportRequest>& reports) const;
  // Handle, but only when the request can be answered from memory without
  // waiting (not a report, not a banner that has to be read first): true
  // with `*outcome`, or false, having done nothing.
  bool HandleAtOnce(const ADE::Message& request, const void* data, int length,
                    const std::string& peer, Outcome* outcome) const;
  // The frame bytes of the stored banners served now, for the memory budget.
  std::size_t StoredFrameBytes() const { return campaign_->FrameBytes(); }

 private:
  // The campaign `campaign`, or else the one `fixed` holds.
  RequestHandler(std::unique_ptr<CampaignSlot> fixed, const CampaignSlot* campaign,
                 std::string banner_folder, ReportStore* store, std::size_t max_file_bytes,
                 ReportLimits report_limits, ServerObserver* observer, BannerCache* banners);

  Outcome Dispatch(const ADE::Message& request, const void* data, int length,
                   const std::string& peer) const;
  Outcome Zone(const ADE::Message& request) const;
  Outcome File(const ADE::Message& request) const;
  Outcome KeptFile(const ADE::Message& request) const;
  Outcome StoredFile(const ADE::Message& request, const ServedCampaign& campaign) const;
  Outcome Report(const ADE::Message& request, const void* data, int length,
                 const std::string& peer) const;
  // HandleReports without telling the observer of the requests.
  std::vector<Outcome> RecordReports(const std::vector<ReportRequest>& reports) const;

  const std::unique_ptr<CampaignSlot> fixed_campaign_;  // for a fixed zone table
  const CampaignSlot* const campaign_;
  const std::string banner_folder_;
  ReportStore* const store_;
  const std::size_t max_file_bytes_;
  const ReportLimits report_limits_;
  ServerObserver* const observer_;
  BannerCache* const banners_;
};

}  // namespace AdServer

#endif  // QUIBEX_SERVER_CORE_REQUEST_HANDLER_H_
