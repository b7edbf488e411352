// Test support of the ad client service: an ad server's part for the
// scripted server of the engine tests. It answers zone requests with a zone
// of banners, file requests with the banner's bytes, and display reports
// with an acknowledgement (or a closed connection, so that they stay stored).
#ifndef QUIBEX_SERVICE_TESTING_AD_SCRIPT_H_
#define QUIBEX_SERVICE_TESTING_AD_SCRIPT_H_

#include <atomic>
#include <string>
#include <vector>

#include "ade/message.h"
#include "ade/testing/test_ad_server.h"

namespace QUIBEX {
namespace test {

struct TestBanner {
  std::string place;
  std::string content;
  std::string bytes;
  // Day-first UTC times; the defaults make the banner valid now.
  std::string start = "01.01.2000 00:00:00";
  std::string end = "31.12.2099 23:59:59";
};

// Thread-safe: Respond runs on the scripted server's receiving thread.
class AdScript {
 public:
  explicit AdScript(std::vector<TestBanner> banners) : banners_(std::move(banners)) {}

  // True (the default): reports are acknowledged; false: their connection is
  // closed without a reply.
  void AcknowledgeReports(bool acknowledge) { acknowledge_ = acknowledge; }

  ADE::test::Answer Respond(const ADE::Message& request) const;
  // Installs Respond as the server's responder; the script must outlive it.
  void InstallOn(ADE::test::TestAdServer* server) const;

 private:
  const std::vector<TestBanner> banners_;
  std::atomic<bool> acknowledge_{true};
};

// The requests of one kind that the server received, in order.
std::vector<ADE::Message> RequestsOfKind(ADE::test::TestAdServer* server, int kind);

}  // namespace test
}  // namespace QUIBEX

#endif  // QUIBEX_SERVICE_TESTING_AD_SCRIPT_H_
