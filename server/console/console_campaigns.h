// AdServer::CampaignPages: the console's pages that show and change what the
// servers serve, drawn on the server from the campaign store
// (server/store/campaign_store.h).
//
//   GET  /campaigns                 the zones and their items, each with its
//                                   change form; a form to add an item
//   POST /campaigns/items           action=add|change|withdraw an item of a
//                                   zone (zone, index, the item's fields)
//   GET  /campaigns/banners         the banner files and the upload form
//   POST /campaigns/banners         a banner file (multipart/form-data)
//   POST /campaigns/banners/remove  a banner no item shows
//   GET  /campaigns/log             the change log, newest first, paged by
//                                   ?before=ID
//
// The console serves these only with an access token and only to a sign-in
// session (console_server.h checks both before it hands a request here).
// Every change is a POST that must come from the console's own origin
// (Origin, or Referer without one, against ConsoleOrigin of the request's
// Host and the console's scheme) and carry the session's form token
// (console_csrf.h): otherwise 403 and nothing changes. A change is logged
// in the store's change log with the session's tag and the client's
// address, and answered with 303 to the page that shows the new state; a
// refused one with the reason and nothing changed. A change form carries
// the digest of the zone's items as drawn, so a change to a zone that
// changed meanwhile is refused (409) rather than applied to items the
// operator did not see.
//
// Thread safety: Answer may be called from any number of threads at once;
// the changes that this console makes are made one at a time.
//
// Ownership: borrows the store, which must outlive it.
#ifndef QUIBEX_SERVER_CONSOLE_CONSOLE_CAMPAIGNS_H_
#define QUIBEX_SERVER_CONSOLE_CONSOLE_CAMPAIGNS_H_

#include <cstddef>
#include <string>
#include <vector>

#include "platform/mutex.h"
#include "server/console/console_csrf.h"
#include "server/console/console_http.h"
#include "server/store/campaign_store.h"

namespace AdServer {

// Changes shown on one page of the change log.
constexpr std::size_t kChangesPerPage = 50;

class CampaignPages {
 public:
  // `max_banner_bytes`: the largest banner file taken (the server's banner
  // size limit). `https`: the console's origin is https (behind a TLS
  // proxy).
  CampaignPages(CampaignStore* store, std::size_t max_banner_bytes, bool https);

  CampaignPages(const CampaignPages&) = delete;
  CampaignPages& operator=(const CampaignPages&) = delete;

  // True for the paths above ("/campaigns" and below).
  static bool Covers(const std::string& path);
  // True for the upload's POST, whose body may be as long as
  // max_upload_body().
  static bool IsUpload(const ConsoleRequest& request);
  std::size_t max_upload_body() const;

  // The answer to `request` of the signed-in session `session`. Blocks on
  // the store.
  void Answer(const ConsoleRequest& request, const std::string& session, ConsoleResponse* response);

 private:
  // True when a POST comes from the console's origin; otherwise
  // `*response` holds the 403.
  bool FromOwnOrigin(const ConsoleRequest& request, ConsoleResponse* response) const;
  // True when `token` is the form token of `session`; otherwise the 403.
  bool TokenValid(const std::string& session, const std::string& token,
                  ConsoleResponse* response) const;
  void ZonesPage(const std::string& session, ConsoleResponse* response);
  void BannersPage(const std::string& session, ConsoleResponse* response);
  void LogPage(const ConsoleRequest& request, const std::string& session,
               ConsoleResponse* response);
  void Upload(const ConsoleRequest& request, const std::string& session, ConsoleResponse* response);
  void RemoveBanner(const ConsoleRequest& request, const std::string& session,
                    ConsoleResponse* response);
  void ChangeItems(const ConsoleRequest& request, const std::string& session,
                   ConsoleResponse* response);
  // Answers a store's outcome: 303 to `then` when done.
  void Outcome(CampaignResult result, const std::string& error, const std::string& then,
               ConsoleResponse* response) const;
  std::string Who(const ConsoleRequest& request, const std::string& session) const;

  CampaignStore* const store_;
  const std::size_t max_banner_bytes_;
  const bool https_;
  const CsrfGuard guard_;
  platform::Mutex change_mutex_;  // held across a change's read and write
};

// A digest of `items` (their every field), for the change forms.
std::string ItemsDigest(const std::vector<StoredItem>& items);

}  // namespace AdServer

#endif  // QUIBEX_SERVER_CONSOLE_CONSOLE_CAMPAIGNS_H_
