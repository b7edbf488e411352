/*
 * Turns one decoded request into an Outcome: a reply to send, or a refusal with its reason.
 * Dispatch picks the path by kind: zones are looked up in the current campaign, banner files come
 * from the campaign, the cache or the folder, and reports go to the store. Single reports and
 * batches share RecordReports, so both get the same checks and replies. The observer, when there
 * is one, is told of each request once, after its outcome is known.
 */
#include "server/core/request_handler.h"

#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

#include "ade/file_utilities.h"
#include "server/core/banner_folder.h"

namespace AdServer {
namespace {

ADE::Message ReplyTo(const ADE::Message& request) {
  return ADE::Message(request.kind, "", "", ADE::kProtocolVersion);
}

Outcome Answer(const ADE::Message& request, const ADE::Message& reply, std::string name,
               std::string result) {
  // Success has to be stated: Refuse leaves the refused flag at its default, so an outcome that
  // forgets this line would not count as answered.
  Outcome outcome;
  outcome.refused = false;
  reply.SerializeTo(outcome.reply);
  outcome.kind = request.kind;
  outcome.name = std::move(name);
  outcome.result = std::move(result);
  return outcome;
}

Outcome Refuse(std::int32_t kind, std::string name, const std::string& why) {
  Outcome outcome;
  outcome.kind = kind;
  outcome.name = std::move(name);
  outcome.result = "refused: " + why;
  return outcome;
}

// The file reply with an empty blob1, for a plain name without a file.
Outcome WithoutFile(const ADE::Message& request, BannerRead read) {
  // A missing or unreadable banner is still answered, not refused: the peer gets its content name
  // back with no bytes.
  ADE::Message reply = ReplyTo(request);
  reply.contentName = request.contentName;
  return Answer(request, reply, request.contentName,
                std::string(BannerReadText(read)) + ", empty reply");
}

// The file reply made ahead, as `frame`, for a banner of `bytes`.
Outcome SharedFrame(const ADE::Message& request, std::shared_ptr<const std::string> frame,
                    std::size_t bytes) {
  Outcome outcome;
  outcome.refused = false;
  // The frame is shared, not serialized again, so many requests for one banner use the same bytes.
  // Such an outcome carries its reply in frame and leaves reply unset.
  outcome.frame = std::move(frame);
  outcome.kind = request.kind;
  outcome.name = request.contentName;
  outcome.result = "bytes=" + std::to_string(bytes);
  return outcome;
}

// Why `report` is above `limits`, or empty when it is not.
std::string BeyondLimits(const ADE::Message& report, const ReportLimits& limits) {
  if (report.blob2.size() > limits.max_client_data_bytes) {
    return "client data of " + std::to_string(report.blob2.size()) + " bytes, above " +
           std::to_string(limits.max_client_data_bytes);
  }
  // Only the longest text matters, since if it fits they all do. A text of exactly max_text_bytes
  // passes.
  std::size_t longest =
      std::max({report.reportId.size(), report.sentTime.size(), report.applicationId.size()});
  for (const ADE::DisplayReport& r : report.reports) {
    longest = std::max({longest, r.placeId.size(), r.contentName.size(), r.averageFraction.size(),
                        r.averageSizeRatio.size(), r.displayTime.size(), r.reportTime.size(),
                        r.applicationId.size()});
  }
  if (longest <= limits.max_text_bytes) return "";
  return "a text of " + std::to_string(longest) + " bytes, above " +
         std::to_string(limits.max_text_bytes);
}

}  // namespace

RequestHandler::RequestHandler(const CampaignSlot* campaign, std::string banner_folder,
                               ReportStore* store, std::size_t max_file_bytes,
                               ReportLimits report_limits, ServerObserver* observer,
                               BannerCache* banners)
    : RequestHandler(nullptr, campaign, std::move(banner_folder), store, max_file_bytes,
                     report_limits, observer, banners) {}

// Builds a campaign slot of its own from the zones, so the rest of the class reads a fixed table
// and a changing campaign in the same way. The table is dereferenced here and must not be null.
RequestHandler::RequestHandler(const ZoneTable* zones, std::string banner_folder,
                               ReportStore* store, std::size_t max_file_bytes,
                               ReportLimits report_limits, ServerObserver* observer,
                               BannerCache* banners)
    : RequestHandler(std::make_unique<CampaignSlot>(CampaignOfZoneFile(*zones, 0)), nullptr,
                     std::move(banner_folder), store, max_file_bytes, report_limits, observer,
                     banners) {}

RequestHandler::RequestHandler(std::unique_ptr<CampaignSlot> fixed, const CampaignSlot* campaign,
                               std::string banner_folder, ReportStore* store,
                               std::size_t max_file_bytes, ReportLimits report_limits,
                               ServerObserver* observer, BannerCache* banners)
    : fixed_campaign_(std::move(fixed)),
      campaign_(campaign != nullptr ? campaign : fixed_campaign_.get()),
      banner_folder_(std::move(banner_folder)),
      store_(store),
      max_file_bytes_(max_file_bytes),
      report_limits_(report_limits),
      observer_(observer),
      banners_(banners) {}

Outcome RequestHandler::Handle(const void* data, int length, const std::string& peer) const {
  // The raw bytes travel along with the decoded message because the report store is given them as
  // they arrived.
  return Handle(ADE::Message(data, length), data, length, peer);
}

Outcome RequestHandler::Handle(const ADE::Message& request, const void* data, int length,
                               const std::string& peer) const {
  Outcome outcome = Dispatch(request, data, length, peer);
  if (observer_ != nullptr) observer_->OnRequest(request.kind, !outcome.refused);
  return outcome;
}

// Answers only what needs neither the report store nor, as seen at this check, a banner read from
// the folder. False means that nothing was handled or counted and the caller has to take another
// path; true means `*outcome` is filled.
bool RequestHandler::HandleAtOnce(const ADE::Message& request, const void* data, int length,
                                  const std::string& peer, Outcome* outcome) const {
  if (request.kind == ADE::kReportKind) return false;
  BannerReply kept;
  // A file request is put off when its name is plain, the campaign brings no banners of its own
  // and the cache does not hold the file. A name that is not plain goes on, as it is refused
  // without reading anything.
  if (request.kind == ADE::kFileKind && ADE::IsPlainFileName(request.contentName) &&
      !campaign_->Current()->stored &&
      (banners_ == nullptr || !banners_->Find(request.contentName, &kept))) {
    return false;
  }
  *outcome = Handle(request, data, length, peer);
  return true;
}

Outcome RequestHandler::Dispatch(const ADE::Message& request, const void* data, int length,
                                 const std::string& peer) const {
  switch (request.kind) {
    case ADE::kZoneKind:
      return Zone(request);
    case ADE::kFileKind:
      return File(request);
    case ADE::kReportKind:
      return Report(request, data, length, peer);
    case 0:
      return Refuse(0, "", "not a message of this protocol and pass phrase");
    default:
      return Refuse(request.kind, "", "unknown kind");
  }
}

Outcome RequestHandler::Zone(const ADE::Message& request) const {
  ADE::Message reply = ReplyTo(request);
  reply.zone = request.zone;
  // Holding the shared pointer keeps this campaign alive until the reply is made, even if the slot
  // moves on to another one meanwhile.
  const std::shared_ptr<const ServedCampaign> campaign = campaign_->Current();
  const auto it = campaign->zones.find(request.zone);
  // An unknown zone is a valid question: the reply names the zone and has no items.
  if (it == campaign->zones.end()) {
    return Answer(request, reply, request.zone, "unknown zone, no items");
  }
  reply.bannerItems = it->second;
  return Answer(request, reply, request.zone, "items=" + std::to_string(reply.bannerItems.size()));
}

Outcome RequestHandler::File(const ADE::Message& request) const {
  const std::shared_ptr<const ServedCampaign> campaign = campaign_->Current();
  // The order decides which source wins: a campaign with stored banners is served from them alone,
  // without falling back to the cache or the folder; the folder is read directly only when there
  // is no cache.
  if (campaign->stored) return StoredFile(request, *campaign);
  if (banners_ != nullptr) return KeptFile(request);
  std::string bytes;
  const BannerRead read =
      ReadBannerFile(banner_folder_, request.contentName, max_file_bytes_, &bytes);
  // A name that is not plain is refused, while any other failed read gets the empty reply below.
  // KeptFile and StoredFile keep the same split, so the peer sees no difference between the
  // sources.
  if (read == BannerRead::kNotPlainName) {
    return Refuse(request.kind, request.contentName, BannerReadText(read));
  }
  if (read != BannerRead::kOk) return WithoutFile(request, read);
  ADE::Message reply = ReplyTo(request);
  reply.contentName = request.contentName;
  reply.SetBlob1(bytes.data(), static_cast<int>(bytes.size()));
  if (observer_ != nullptr) observer_->OnBannerBytes(bytes.size());
  return Answer(request, reply, request.contentName, "bytes=" + std::to_string(bytes.size()));
}

Outcome RequestHandler::KeptFile(const ADE::Message& request) const {
  const BannerReply banner = banners_->Load(request.contentName);
  if (banner.read == BannerRead::kNotPlainName) {
    return Refuse(request.kind, request.contentName, BannerReadText(banner.read));
  }
  if (banner.read != BannerRead::kOk) return WithoutFile(request, banner.read);
  if (observer_ != nullptr) observer_->OnBannerBytes(banner.bytes);
  return SharedFrame(request, banner.frame, banner.bytes);
}

Outcome RequestHandler::StoredFile(const ADE::Message& request,
                                   const ServedCampaign& campaign) const {
  // Checked before the lookup, which would otherwise report such a name as merely not found and
  // answer it.
  if (!ADE::IsPlainFileName(request.contentName)) {
    return Refuse(request.kind, request.contentName, BannerReadText(BannerRead::kNotPlainName));
  }
  const auto it = campaign.banners.find(request.contentName);
  if (it == campaign.banners.end()) return WithoutFile(request, BannerRead::kNotFound);
  if (observer_ != nullptr) observer_->OnBannerBytes(it->second.bytes);
  return SharedFrame(request, it->second.frame, it->second.bytes);
}

Outcome RequestHandler::Report(const ADE::Message& request, const void* data, int length,
                               const std::string& peer) const {
  // A batch of one. It calls RecordReports rather than HandleReports because Handle tells the
  // observer of the request itself; the other way it would be counted twice.
  return RecordReports({ReportRequest{&request, data, length, &peer}})[0];
}

// Outcomes come back in the order of `reports`. These requests do not pass through Handle, so the
// observer is told here.
std::vector<Outcome> RequestHandler::HandleReports(
    const std::vector<ReportRequest>& reports) const {
  std::vector<Outcome> outcomes = RecordReports(reports);
  if (observer_ != nullptr) {
    for (std::size_t i = 0; i < reports.size(); ++i) {
      observer_->OnRequest(reports[i].request->kind, !outcomes[i].refused);
    }
  }
  return outcomes;
}

std::vector<Outcome> RequestHandler::RecordReports(
    const std::vector<ReportRequest>& reports) const {
  std::vector<Outcome> outcomes(reports.size());
  // Sized once and never grown: the items point at its elements, and a reallocation would leave
  // those pointers dangling.
  std::vector<std::string> bytes(reports.size());
  std::vector<ReportStore::Item> items;
  std::vector<std::size_t> recorded;  // the index in `reports` of each item
  for (std::size_t i = 0; i < reports.size(); ++i) {
    const ADE::Message& request = *reports[i].request;
    const std::string beyond = request.reports.empty() ? std::string("no display report")
                                                       : BeyondLimits(request, report_limits_);
    if (!beyond.empty()) {
      // The time is 0 because this report never reaches the store. The others of the batch go on.
      if (observer_ != nullptr) observer_->OnReport(ReportOutcome::kRefused, 0);
      outcomes[i] = Refuse(request.kind, request.reportId, beyond);
      continue;
    }
    bytes[i].assign(static_cast<const char*>(reports[i].data),
                    static_cast<std::size_t>(reports[i].length));
    ReportStore::Item item;
    item.bytes = &bytes[i];
    item.report = &request;
    item.peer = reports[i].peer;
    items.push_back(item);
    // Refused reports leave gaps, so an item's place differs from its report's. If the second of
    // three is refused, recorded is {0, 2}, and item 1 fills outcomes[2] below.
    recorded.push_back(i);
  }
  if (items.empty()) return outcomes;
  const auto start = std::chrono::steady_clock::now();
  store_->RecordAll(&items);
  // The time of the whole batch, which each of its items then reports as its own: three reports
  // committed in 6 ms give 0.006 three times.
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  for (std::size_t k = 0; k < items.size(); ++k) {
    const ADE::Message& request = *reports[recorded[k]].request;
    const RecordResult result = items[k].result;
    if (observer_ != nullptr) {
      observer_->OnReport(result == RecordResult::kRecorded    ? ReportOutcome::kStored
                          : result == RecordResult::kDuplicate ? ReportOutcome::kDuplicate
                                                               : ReportOutcome::kRefused,
                          took.count());
    }
    Outcome& outcome = outcomes[recorded[k]];
    // A report that was not committed must not get a reply naming its id, since the peer could
    // take that for a confirmation.
    if (result == RecordResult::kFailed) {
      outcome = Refuse(request.kind, request.reportId,
                       "the report store did not commit: " + items[k].why);
      continue;
    }
    ADE::Message reply = ReplyTo(request);
    reply.reportId = request.reportId;
    // A duplicate gets the same reply as a new report, so a peer that sends one again, say after
    // losing the first reply, still gets its confirmation. Only the result text tells the two
    // apart.
    outcome = Answer(request, reply, request.reportId,
                     result == RecordResult::kRecorded
                         ? "recorded displays=" + std::to_string(request.reports.size())
                         : "duplicate, recorded before");
  }
  return outcomes;
}

}  // namespace AdServer
