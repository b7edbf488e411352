/*
 * Plays an ad server from a fixed list of banners, so that client code can be tested against known
 * replies. The test server hands each request to Respond, which picks the reply by the request's
 * kind and closes the connection where it has nothing to answer. RequestsOfKind serves the other
 * half of a test: it picks out what the server received.
 */
#include "service/testing/ad_script.h"

namespace QUIBEX {
namespace test {

ADE::test::Answer AdScript::Respond(const ADE::Message& request) const {
  ADE::Message reply(request.kind, "", request.applicationId, ADE::kProtocolVersion);
  switch (request.kind) {
    case ADE::kZoneKind:
      reply.zone = request.zone;
      // The requested zone's name is only echoed: each zone gets the whole banner list.
      for (const TestBanner& banner : banners_) {
        ADE::BannerItem item;
        item.contentName = banner.content;
        item.placeId = banner.place;
        // The banner thread's samples (fraction 0.5, size ratio 0.61) pass.
        item.minFraction = "0.4";
        item.minSizeRatio = "0.7";
        item.startTime = banner.start;
        item.endTime = banner.end;
        reply.AppendBannerItem(item);
      }
      return ADE::test::ReplyWith(reply);
    case ADE::kFileKind:
      for (const TestBanner& banner : banners_) {
        // With two banners of the same content name, the first one's bytes are sent.
        if (banner.content != request.contentName) continue;
        reply.contentName = banner.content;
        reply.SetBlob1(banner.bytes.data(), static_cast<int>(banner.bytes.size()));
        return ADE::test::ReplyWith(reply);
      }
      return ADE::test::CloseConnection();
    case ADE::kReportKind:
      // Read anew for each report, so a test can switch acknowledgement between two reports.
      if (!acknowledge_.load()) return ADE::test::CloseConnection();
      reply.reportId = request.reportId;
      return ADE::test::ReplyWith(reply);
    default:
      return ADE::test::CloseConnection();
  }
}

void AdScript::InstallOn(ADE::test::TestAdServer* server) const {
  server->SetResponder([this](const ADE::Message& request) { return Respond(request); });
}

std::vector<ADE::Message> RequestsOfKind(ADE::test::TestAdServer* server, int kind) {
  std::vector<ADE::Message> found;
  for (const ADE::test::ReceivedRequest& request : server->Requests()) {
    if (request.message.kind == kind) found.push_back(request.message);
  }
  return found;
}

}  // namespace test
}  // namespace QUIBEX
