// What the campaign pages' tests send as a browser would: the sign-in, the
// form token read from a page, an upload's body.
#ifndef QUIBEX_SERVER_CONSOLE_TESTING_CAMPAIGN_CLIENT_H_
#define QUIBEX_SERVER_CONSOLE_TESTING_CAMPAIGN_CLIENT_H_

#include <httplib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "server/store/campaign_store.h"

namespace AdServer {
namespace test {

constexpr char kUrlencoded[] = "application/x-www-form-urlencoded";
// The Content-Type of UploadBody's bodies.
constexpr char kUploadType[] = "multipart/form-data; boundary=b0undary";

// A client of the console on 127.0.0.1:port with generous time-outs.
httplib::Client ConsoleClient(int port);

// Signs in with `token` at the console on `port`: the headers of the
// session (its cookie, and the console's Origin as a browser sends it with
// a form), and the session's id in `*session`. Empty headers on failure.
httplib::Headers SignIn(int port, const std::string& token, std::string* session);

// The form token in the page `path` drawn for `headers`; empty when the page
// has none.
std::string FormTokenOf(int port, const httplib::Headers& headers, const std::string& path);

// An upload form's body: the form token, and one file.
std::string UploadBody(const std::string& csrf, const std::string& file_name,
                       const std::string& bytes);

// The store's change counter, and its change log newest first (up to 100);
// a failed read is a test failure (-1, or no changes).
std::int64_t StoreVersion(CampaignStore* store);
std::vector<CampaignChange> StoreHistory(CampaignStore* store);

}  // namespace test
}  // namespace AdServer

#endif  // QUIBEX_SERVER_CONSOLE_TESTING_CAMPAIGN_CLIENT_H_
