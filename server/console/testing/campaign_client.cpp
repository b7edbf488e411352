/*
 * Plays the browser's part towards a console. SignIn turns the login's cookie into headers,
 * FormTokenOf fetches a page with them and reads its form token, and UploadBody packs that token
 * with a file. StoreVersion and StoreHistory go past HTTP and ask the store itself, to check what
 * a request has changed.
 */
#include "server/console/testing/campaign_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>

namespace AdServer {
namespace test {

httplib::Client ConsoleClient(int port) {
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(std::chrono::seconds(10));
  client.set_read_timeout(std::chrono::seconds(30));
  return client;
}

httplib::Headers SignIn(int port, const std::string& token, std::string* session) {
  const std::string origin = "http://127.0.0.1:" + std::to_string(port);
  auto answer =
      ConsoleClient(port).Post("/login", {{"Origin", origin}}, "token=" + token, kUrlencoded);
  // Only the redirect counts as signed in. Otherwise `*session` stays untouched.
  if (!answer || answer->status != 303) return {};
  const std::string cookie = answer->get_header_value("Set-Cookie");
  // "name=abc; Path=/" is cut to "name=abc", which goes back as the Cookie header; the session id
  // is "abc".
  const std::string pair = cookie.substr(0, cookie.find(';'));
  *session = pair.substr(pair.find('=') + 1);
  return {{"Cookie", pair}, {"Origin", origin}};
}

std::string FormTokenOf(int port, const httplib::Headers& headers, const std::string& path) {
  auto page = ConsoleClient(port).Get(path, headers);
  std::smatch match;
  if (!page || page->status != 200 ||
      !std::regex_search(page->body, match, std::regex("name=\"csrf\" value=\"([0-9a-f]{64})\""))) {
    return std::string();
  }
  return match[1];
}

std::string UploadBody(const std::string& csrf, const std::string& file_name,
                       const std::string& bytes) {
  // Each delimiter is the boundary of kUploadType with two dashes in front, the last also with two
  // behind. `bytes` must not contain it.
  return "--b0undary\r\nContent-Disposition: form-data; name=\"csrf\"\r\n\r\n" + csrf +
         "\r\n--b0undary\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" +
         file_name + "\"\r\nContent-Type: image/png\r\n\r\n" + bytes + "\r\n--b0undary--\r\n";
}

std::int64_t StoreVersion(CampaignStore* store) {
  std::int64_t version = -1;
  std::string error;
  EXPECT_TRUE(store->Version(&version, &error)) << error;
  return version;
}

std::vector<CampaignChange> StoreHistory(CampaignStore* store) {
  std::vector<CampaignChange> changes;
  std::string error;
  EXPECT_TRUE(store->History(0, 100, &changes, &error)) << error;
  return changes;
}

}  // namespace test
}  // namespace AdServer
