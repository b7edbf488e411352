// Weak stand-ins for the change log's names of who made a change, used only
// where the campaign store's own definitions are not linked in (they take
// precedence wherever they are).
#include "server/store/campaign_store.h"

namespace AdServer {

__attribute__((weak)) std::string CampaignActorOfSession(const std::string& session_tag,
                                                         const std::string& address) {
  return "console session " + session_tag + " from " + address;
}

__attribute__((weak)) std::string CampaignActorOfUser(const std::string& unix_user) {
  return "command line (" + unix_user + ")";
}

}  // namespace AdServer
