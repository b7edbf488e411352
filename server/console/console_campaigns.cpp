/*
 * Draws the campaign pages and carries out the forms on them. Answer sorts a request by path and
 * method: a GET or HEAD is drawn from the store, a POST goes on to a change. A change passes the
 * origin check, the session's form token and the checks of its fields before it takes
 * change_mutex_ and calls the store, naming who asked. A change of items must also bring back the
 * digest of the zone's list as the page showed it, so a form drawn from an older list is refused.
 * Outcome turns the store's result into a redirect or an error page.
 */
#include "server/console/console_campaigns.h"

#include <cctype>
#include <chrono>
#include <utility>

#include "platform/digest.h"
#include "server/console/console_forms.h"
#include "server/console/console_text.h"
#include "server/console/console_upload.h"

namespace AdServer {
namespace {

const char kHtml[] = "text/html; charset=utf-8";

std::string Head(const std::string& title) {
  return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>" +
         HtmlText(title) +
         "</title><link rel=\"icon\" href=\"/static/icon.svg\">"
         "<link rel=\"stylesheet\" href=\"/static/console.css\"></head>\n";
}

// The page's header with its links; `here` is the page's own path.
std::string Top(const std::string& title, const std::string& here, const std::string& token) {
  std::string html = Head("Quibex console: " + title) +
                     "<body class=\"campaigns\"><header><h1>Quibex console</h1><nav>";
  const std::pair<const char*, const char*> links[] = {{"/", "Reports"},
                                                       {"/campaigns", "Zones"},
                                                       {"/campaigns/banners", "Banners"},
                                                       {"/campaigns/log", "Change log"}};
  // The entry for the page being shown is set in bold and is no link, as it would lead back to
  // itself.
  for (const auto& link : links) {
    html += here == link.first
                ? std::string("<strong>") + link.second + "</strong> "
                : std::string("<a href=\"") + link.first + "\">" + link.second + "</a> ";
  }
  // Signing out is a POST with the session's token like the other forms, which is why Top needs
  // the token even on a page without a form of its own.
  html +=
      "</nav><form id=\"logout\" method=\"post\" action=\"/logout\">"
      "<input type=\"hidden\" name=\"csrf\" value=\"" +
      token + "\"><button type=\"submit\">Sign out</button></form></header>\n<main>";
  return html;
}

// Closes the main and body elements that Top leaves open, so a page begun with Top ends with this.
const char kBottom[] = "</main></body></html>\n";

// Only the value is escaped; the callers pass fixed words as the name.
std::string Hidden(const std::string& name, const std::string& value) {
  return "<input type=\"hidden\" name=\"" + name + "\" value=\"" + HtmlText(value) + "\">";
}

// Label, name and extra go in as they stand, so they must be fixed text, while the value may be
// anything. A non-empty extra starts with a space, since it follows the value's closing quote
// directly.
std::string TextInput(const std::string& label, const std::string& name, const std::string& value,
                      const std::string& extra = std::string()) {
  return "<label>" + label + " <input type=\"text\" name=\"" + name + "\" value=\"" +
         HtmlText(value) + "\"" + extra + "></label> ";
}

std::string BannerSelect(const std::vector<StoredBanner>& banners, const std::string& chosen) {
  std::string html = "<label>Banner <select name=\"content\" required>";
  // A new item has no banner yet. The empty option comes first and the select is required, so a
  // browser does not send the form until a banner is picked, where it would otherwise quietly take
  // the first in the list.
  if (chosen.empty()) html += "<option value=\"\">choose a banner</option>";
  for (const StoredBanner& banner : banners) {
    html += "<option value=\"" + HtmlText(banner.content) + "\"" +
            (banner.content == chosen ? " selected" : "") + ">" + HtmlText(banner.content) +
            "</option>";
  }
  return html + "</select></label> ";
}

// The same fields serve a stored item and a new one, so both forms post the names that ChangeItems
// hands to ItemFromForm. Place, banner and the two times are marked required; the others may stay
// empty.
std::string ItemFields(const StoredItem& item, const std::vector<StoredBanner>& banners) {
  // The pattern is 19 characters long, hence the size.
  const char* const time = " placeholder=\"YYYY-MM-DD HH:MM:SS\" size=\"19\" required";
  return TextInput("Place", "place", item.place, " size=\"34\" required") +
         BannerSelect(banners, item.content) +
         TextInput("Min. fraction", "min_fraction", item.min_fraction, " size=\"5\"") +
         TextInput("Min. size ratio", "min_size_ratio", item.min_size_ratio, " size=\"5\"") +
         TextInput("Start (UTC)", "start", UtcTimeText(item.start_ms), time) +
         TextInput("End (UTC)", "end", UtcTimeText(item.end_ms), time) +
         TextInput("Text 3", "text3", item.text3) + TextInput("Text 4", "text4", item.text4) +
         TextInput("Text 7", "text7", item.text7);
}

// The opening of an item form; the zone is a field of its own where it is
// empty (a new zone's form).
std::string ItemsForm(const std::string& token, const std::string& zone, const std::string& digest,
                      const std::string& id) {
  // The form is left open: the caller adds the fields and buttons and closes it. The digest
  // travels as "state" and comes back with the post for ChangeItems to compare.
  return "<form class=\"item\" id=\"" + HtmlText(id) +
         "\" method=\"post\" action=\"/campaigns/items\">" + Hidden(kCsrfField, token) +
         (zone.empty() ? std::string() : Hidden("zone", zone)) + Hidden("state", digest);
}

// Used both for the section's id and for the address a change returns to, so the two must stay
// alike: zone A1 has the id zone-A1 and its changes lead to /campaigns#zone-A1.
std::string Anchor(const std::string& zone) { return "zone-" + zone; }

std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// An item for the add form: from now, for a year, on whole seconds.
StoredItem NewItem() {
  StoredItem item;
  // The form shows times in whole seconds, so the milliseconds are dropped by the division:
  // 1700000000123 becomes 1700000000000.
  item.start_ms = NowMs() / 1000 * 1000;
  // A year is 31,536,000,000 ms, more than 32 bits hold, so the product is made in long long.
  item.end_ms = item.start_ms + 365LL * 86400000;
  return item;
}

// One form per item and one to add, all with the digest of the same list. Once one of them has
// changed the list, the others on a page drawn before are refused, and their indexes, which may
// now point at other items, are not used.
std::string ZoneSection(const std::string& zone, const std::vector<StoredItem>& items,
                        const std::vector<StoredBanner>& banners, const std::string& token) {
  const std::string digest = ItemsDigest(items);
  std::string html = "<section class=\"zone\" id=\"" + HtmlText(Anchor(zone)) + "\"><h2>Zone " +
                     HtmlText(zone) + "</h2>";
  // Read once, so that the items of the zone are judged at the same moment.
  const std::int64_t now = NowMs();
  for (std::size_t i = 0; i < items.size(); ++i) {
    const StoredItem& item = items[i];
    // Both ends belong to the showing: an item from 1000 to 2000 is live at 1000 and at 2000 and
    // ended at 2001.
    const char* state = now < item.start_ms ? "scheduled" : now > item.end_ms ? "ended" : "live";
    // The hidden index counts from 0 as the list does, while the number shown counts from 1. Both
    // buttons are named action, and a browser sends the value of the one pressed.
    html += ItemsForm(token, zone, digest, "item-" + zone + "-" + std::to_string(i)) +
            Hidden("index", std::to_string(i)) + "<span class=\"state " + state + "\">" +
            std::to_string(i + 1) + ". " + state + "</span> " + ItemFields(item, banners) +
            "<button type=\"submit\" name=\"action\" value=\"change\">Save</button> "
            "<button type=\"submit\" name=\"action\" value=\"withdraw\">Withdraw</button></form>";
  }
  html += "<h3>Add an item to " + HtmlText(zone) + "</h3>" +
          ItemsForm(token, zone, digest, "add-" + zone) + ItemFields(NewItem(), banners) +
          "<button type=\"submit\" name=\"action\" value=\"add\">Add</button></form></section>\n";
  return html;
}

// Has no links and no sign-out form, so it needs no token and can answer a request whose token was
// refused. The message is escaped but back is not: it has to be a fixed path or one built with
// UrlPart.
std::string ErrorPage(int status, const std::string& message, const std::string& back) {
  return Head("Quibex console: error") +
         "<body><header><h1>Quibex console</h1></header><p class=\"error\" id=\"error\">" +
         std::to_string(status) + ": " + HtmlText(message) + "</p><p><a href=\"" + back +
         "\">Back</a></p></body></html>\n";
}

void Fail(int status, const std::string& message, const std::string& back,
          ConsoleResponse* response) {
  response->status = status;
  response->set_content(ErrorPage(status, message, back), kHtml);
}

// After a 303 the browser fetches the new address with GET, so loading the page again does not
// send the form a second time.
void SeeOther(const std::string& where, ConsoleResponse* response) {
  response->status = 303;
  response->set_header("Location", where);
  response->set_content(std::string(), kHtml);
}

// The form's field as a URL's fragment or query value: letters, digits and
// . _ - kept, the rest as %HH.
std::string UrlPart(const std::string& text) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  // The unsigned type matters: a byte above 127 in a signed char would be negative, which isalnum
  // does not allow and which would index outside kDigits.
  for (unsigned char c : text) {
    if (std::isalnum(c) != 0 || c == '.' || c == '_' || c == '-') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // The high four bits and then the low four, so a slash, 0x2F, becomes %2F.
      out += kDigits[c >> 4];
      out += kDigits[c & 15];
    }
  }
  return out;
}

// Takes digits only, with no sign or space, and leaves *id as it was when it refuses.
bool ParseId(const std::string& text, std::int64_t* id) {
  // The largest number of 18 digits is below the 64-bit limit of about 9.22 * 10^18, so the sum
  // below cannot overflow.
  if (text.empty() || text.size() > 18) return false;
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  *id = value;
  return true;
}

}  // namespace

// Stands for a zone's list as a page showed it. The order of the items counts too, since a form
// names its item by index. A field added to StoredItem has to be added here, or a change of it
// would go unnoticed between drawing and posting.
std::string ItemsDigest(const std::vector<StoredItem>& items) {
  std::string text;
  // Each field with its length before it, so no two lists give one text.
  const auto add = [&text](const std::string& field) {
    // The fields "ab" and "c" give 2:ab1:c, while "a" and "bc" give 1:a2:bc; merely joined, both
    // would be abc.
    text += std::to_string(field.size()) + ":" + field;
  };
  for (const StoredItem& item : items) {
    for (const std::string* field : {&item.place, &item.content, &item.min_fraction,
                                     &item.min_size_ratio, &item.text3, &item.text4, &item.text7}) {
      add(*field);
    }
    add(std::to_string(item.start_ms));
    add(std::to_string(item.end_ms));
  }
  platform::Sha256Digest digest;
  if (!platform::Sha256(text.data(), text.size(), &digest)) return std::string();
  return platform::HexText(digest);
}

// The store is kept as a plain pointer, so it has to stay valid for as long as these pages answer
// requests.
CampaignPages::CampaignPages(CampaignStore* store, std::size_t max_banner_bytes, bool https)
    : store_(store), max_banner_bytes_(max_banner_bytes), https_(https) {}

bool CampaignPages::Covers(const std::string& path) {
  // The slash is part of the comparison, so /campaigns/log is covered and /campaignsx is not. A
  // covered path that names no page gets its 404 from Answer.
  return path == "/campaigns" || path.compare(0, 11, "/campaigns/") == 0;
}

// Tells apart the one form sent as multipart, whose token sits inside a body that must be parsed
// first.
bool CampaignPages::IsUpload(const ConsoleRequest& request) {
  return request.method == "POST" && request.path == "/campaigns/banners";
}

std::size_t CampaignPages::max_upload_body() const {
  // The body holds part headers, boundaries and the other fields besides the file, so it may be
  // larger than a banner. ParseUpload is given the limit without this allowance.
  return max_banner_bytes_ + kUploadOverheadBytes;
}

std::string CampaignPages::Who(const ConsoleRequest& request, const std::string& session) const {
  // Goes into the change log with each change and is shown on the log page, so it is built from
  // the session's tag and not from the session itself.
  return CampaignActorOfSession(SessionTag(session), request.remote_addr);
}

// Compares the Origin or Referer sent with the origin made from the Host header and https_. On
// false the 403 is already written, so the caller just returns.
bool CampaignPages::FromOwnOrigin(const ConsoleRequest& request, ConsoleResponse* response) const {
  const std::string own = ConsoleOrigin(request.get_header_value("Host"), https_);
  if (FromOrigin(request.get_header_value("Origin"), request.get_header_value("Referer"), own)) {
    return true;
  }
  Fail(403, "the form was not sent from this console (" + own + ")", "/campaigns", response);
  return false;
}

// A token is valid for the session it was drawn for, so a page from an earlier sign-in has to be
// loaded again. As with FromOwnOrigin, false means that the answer is written.
bool CampaignPages::TokenValid(const std::string& session, const std::string& token,
                               ConsoleResponse* response) const {
  if (guard_.Valid(token, session)) return true;
  Fail(403, "the form's token is not this sign-in's: load the page again", "/campaigns", response);
  return false;
}

void CampaignPages::Answer(const ConsoleRequest& request, const std::string& session,
                           ConsoleResponse* response) {
  const std::string& path = request.path;
  const bool get = request.method == "GET" || request.method == "HEAD";
  const bool post = request.method == "POST";
  // /campaigns/banners is in both lists: GET draws it and POST uploads to it.
  const bool page =
      path == "/campaigns" || path == "/campaigns/banners" || path == "/campaigns/log";
  const bool action = path == "/campaigns/items" || path == "/campaigns/banners" ||
                      path == "/campaigns/banners/remove";
  if (!page && !action) return Fail(404, "no such page", "/campaigns", response);
  // A known path with the wrong method is a 405, not a 404: GET on /campaigns/items is told Allow:
  // POST, and POST on /campaigns/log is told GET, HEAD. A method such as PUT is refused on all of
  // them.
  if ((get && !page) || (post && !action) || (!get && !post)) {
    response->set_header("Allow", path == "/campaigns/banners" ? "GET, HEAD, POST"
                                  : page                       ? "GET, HEAD"
                                                               : "POST");
    return Fail(405, "this page does not take " + request.method, "/campaigns", response);
  }
  if (get && path == "/campaigns") return ZonesPage(session, response);
  if (get && path == "/campaigns/banners") return BannersPage(session, response);
  if (get) return LogPage(request, session, response);
  // Has to come before the shared checks below, which look for the token among the request's
  // parameters; Upload makes both checks itself.
  if (IsUpload(request)) return Upload(request, session, response);
  // The token is not looked at once the origin has failed, so a single refusal is written.
  if (!FromOwnOrigin(request, response) ||
      !TokenValid(session, request.get_param_value(kCsrfField), response)) {
    return;
  }
  if (path == "/campaigns/banners/remove") return RemoveBanner(request, session, response);
  // The one path left here is /campaigns/items.
  ChangeItems(request, session, response);
}

void CampaignPages::ZonesPage(const std::string& session, ConsoleResponse* response) {
  StoredZones zones;
  std::vector<StoredBanner> banners;
  std::string error;
  // The second read is skipped when the first fails, so error tells of the read that went wrong.
  if (!store_->Zones(&zones, &error) || !store_->Banners(&banners, &error)) {
    return Fail(500, "the campaign store: " + error, "/campaigns", response);
  }
  const std::string token = guard_.TokenOf(session);
  std::string html = Top("zones", "/campaigns", token) + "<h1 class=\"page\">Zones</h1>";
  if (banners.empty()) {
    html += "<p>No banner is stored yet: <a href=\"/campaigns/banners\">add one</a> first.</p>";
  }
  if (zones.empty()) html += "<p id=\"no-zones\">No zone holds an item.</p>";
  for (const auto& zone : zones) html += ZoneSection(zone.first, zone.second, banners, token);
  // This form carries the digest of an empty list. If the name typed in belongs to a zone that
  // already holds items, the digests differ and the post is refused with 409 instead of adding to
  // that zone unseen.
  html += "<section id=\"new-zone\"><h2>Add an item to a new zone</h2>" +
          ItemsForm(token, "", ItemsDigest({}), "add-new") +
          TextInput("Zone", "zone", "", " size=\"30\" required") + ItemFields(NewItem(), banners) +
          "<button type=\"submit\" name=\"action\" value=\"add\">Add</button></form></section>";
  response->set_content(html + kBottom, kHtml);
}

void CampaignPages::BannersPage(const std::string& session, ConsoleResponse* response) {
  std::vector<StoredBanner> banners;
  std::string error;
  if (!store_->Banners(&banners, &error)) {
    return Fail(500, "the campaign store: " + error, "/campaigns", response);
  }
  const std::string token = guard_.TokenOf(session);
  // A file's bytes are sent only with the multipart encoding; with the default one a browser would
  // post just the file's name.
  std::string html = Top("banners", "/campaigns/banners", token) +
                     "<h1 class=\"page\">Banners</h1>"
                     "<form id=\"upload\" method=\"post\" action=\"/campaigns/banners\" "
                     "enctype=\"multipart/form-data\">" +
                     Hidden(kCsrfField, token) + "<label>File (GIF, PNG, JPEG or BMP, at most " +
                     std::to_string(max_banner_bytes_) +
                     " bytes) <input type=\"file\" name=\"file\" id=\"file\" required "
                     "accept=\"image/gif,image/png,image/jpeg,image/bmp\"></label> " +
                     TextInput("Name (empty: the file's)", "content", "", " size=\"30\"") +
                     "<button type=\"submit\">Upload</button></form>"
                     "<p>A name, once stored, keeps its bytes for good: clients keep banners "
                     "by name.</p>";
  if (banners.empty()) {
    html += "<p id=\"no-banners\">No banner is stored.</p>";
  } else {
    html +=
        "<div class=\"table-box\"><table id=\"banners\"><thead><tr><th>Name</th>"
        "<th>Bytes</th><th>SHA-256</th><th>Added (UTC)</th><th></th></tr></thead><tbody>";
    for (const StoredBanner& banner : banners) {
      // The cell shows the first 12 digits of the digest and its title the whole. Each row has a
      // small form of its own, so that removing is a POST with a token and not a link.
      html += "<tr><td>" + HtmlText(banner.content) + "</td><td class=\"n\">" +
              std::to_string(banner.size) + "</td><td title=\"" + HtmlText(banner.digest_hex) +
              "\"><code>" + HtmlText(banner.digest_hex.substr(0, 12)) + "</code></td><td>" +
              UtcTimeText(banner.added_ms) +
              "</td><td><form method=\"post\" action=\"/campaigns/banners/remove\">" +
              Hidden(kCsrfField, token) + Hidden("content", banner.content) +
              "<button type=\"submit\">Remove</button></form></td></tr>";
    }
    html += "</tbody></table></div>";
  }
  response->set_content(html + kBottom, kHtml);
}

void CampaignPages::LogPage(const ConsoleRequest& request, const std::string& session,
                            ConsoleResponse* response) {
  // Stays 0 without the parameter and then sets no bound, so the list starts at the newest change.
  std::int64_t before = 0;
  if (request.has_param("before") && !ParseId(request.get_param_value("before"), &before)) {
    return Fail(400, "before is not a change number", "/campaigns/log", response);
  }
  std::vector<CampaignChange> changes;
  std::string error;
  if (!store_->History(before, kChangesPerPage, &changes, &error)) {
    return Fail(500, "the campaign store: " + error, "/campaigns", response);
  }
  std::string html = Top("change log", "/campaigns/log", guard_.TokenOf(session)) +
                     "<h1 class=\"page\">Change log</h1>";
  if (changes.empty()) {
    html += "<p id=\"no-changes\">No change is logged" +
            std::string(before != 0 ? " before this one." : ".") + "</p>";
  } else {
    html +=
        "<div class=\"table-box\"><table id=\"changes\"><thead><tr><th>#</th>"
        "<th>When (UTC)</th><th>Who</th><th>What</th><th>Before</th><th>After</th></tr>"
        "</thead><tbody>";
    for (const CampaignChange& change : changes) {
      html += "<tr><td class=\"n\">" + std::to_string(change.id) + "</td><td>" +
              UtcTimeText(change.at_ms) + "</td><td>" + HtmlText(change.who) + "</td><td>" +
              HtmlText(change.what) + "</td><td><pre>" + HtmlText(change.before) +
              "</pre></td><td><pre>" + HtmlText(change.after) + "</pre></td></tr>";
    }
    html += "</tbody></table></div>";
  }
  // A full page may have more behind it, so the link is drawn even when nothing older exists;
  // following it then shows that no change is logged before this one.
  if (changes.size() == kChangesPerPage) {
    // The last row is the oldest shown, and its number becomes the next bound: a page that ends
    // with change 57 links to before=57.
    html += "<p><a id=\"older\" href=\"/campaigns/log?before=" + std::to_string(changes.back().id) +
            "\">Older changes</a></p>";
  }
  response->set_content(html + kBottom, kHtml);
}

// The address in then is where a success leads and also the Back link of an error. A refusal is a
// 409 with the store's own words, a failure a 500.
void CampaignPages::Outcome(CampaignResult result, const std::string& error,
                            const std::string& then, ConsoleResponse* response) const {
  switch (result) {
    case CampaignResult::kDone:
      return SeeOther(then, response);
    case CampaignResult::kRefused:
      return Fail(409, error, then, response);
    case CampaignResult::kFailed:
      return Fail(500, "the campaign store: " + error, then, response);
  }
}

void CampaignPages::Upload(const ConsoleRequest& request, const std::string& session,
                           ConsoleResponse* response) {
  const std::string back = "/campaigns/banners";
  // The origin first, so another site's form is not even read.
  if (!FromOwnOrigin(request, response)) return;
  UploadedForm form;
  std::string error;
  // Each fault has its own status: 415 for a body that is not multipart, 400 for a broken one, 413
  // for one too large.
  switch (ParseUpload(request.get_header_value("Content-Type"), request.body, max_banner_bytes_,
                      &form, &error)) {
    case UploadFault::kNone:
      break;
    case UploadFault::kNotMultipart:
      return Fail(415, error, back, response);
    case UploadFault::kMalformed:
      return Fail(400, error, back, response);
    case UploadFault::kTooLarge:
      return Fail(413, error, back, response);
  }
  // The token is a field of the body, so it can be checked no earlier than this; nothing from the
  // form is used before it.
  if (!TokenValid(session, FormField(form.fields, kCsrfField), response)) return;
  if (!form.has_file || form.file_bytes.empty()) {
    return Fail(400, "the upload holds no file, or an empty one", back, response);
  }
  // A typed name wins over the file's own, and whichever is taken must pass the same check.
  std::string name = FormField(form.fields, "content");
  if (name.empty()) name = form.file_name;
  if (!IsBannerName(name)) {
    return Fail(400, "the banner's name is not a plain file name", back, response);
  }
  // The type is read from the bytes, so a text file named notes.png is refused here.
  if (BannerTypeOf(form.file_bytes).empty()) {
    return Fail(415, "the file is not a GIF, PNG, JPEG or BMP image", back, response);
  }
  // Held until the function returns, and taken after the checks so that a bad upload keeps no
  // other change waiting.
  platform::MutexLock lock(&change_mutex_);
  const CampaignResult result =
      store_->AddBanner(name, form.file_bytes, max_banner_bytes_, Who(request, session), &error);
  Outcome(result, error, back, response);
}

void CampaignPages::RemoveBanner(const ConsoleRequest& request, const std::string& session,
                                 ConsoleResponse* response) {
  // The name goes to the store as it was posted; if the store refuses it, Outcome answers with the
  // reason.
  const std::string name = FormField(request.params, "content");
  std::string error;
  platform::MutexLock lock(&change_mutex_);
  const CampaignResult result = store_->RemoveBanner(name, Who(request, session), &error);
  Outcome(result, error, "/campaigns/banners", response);
}

void CampaignPages::ChangeItems(const ConsoleRequest& request, const std::string& session,
                                ConsoleResponse* response) {
  const std::string zone = FormField(request.params, "zone");
  const std::string action = FormField(request.params, "action");
  // Checked first, as the name becomes part of the address that the later answers lead back to.
  if (!IsZoneName(zone)) {
    return Fail(400, "the zone name is 1 to 128 letters, digits and . _ -", "/campaigns", response);
  }
  const std::string back = "/campaigns#" + UrlPart(Anchor(zone));
  StoredItem item;
  std::string error;
  // A withdrawal needs just the index, so it goes through even if the item's other fields would
  // not pass the check.
  if (action != "withdraw" && !ItemFromForm(request.params, &item, &error)) {
    return Fail(400, error, back, response);
  }
  // Covers the read, the comparison and the write together. Without it two posts with the same
  // state could both pass the comparison, and the second would overwrite what the first had
  // stored.
  platform::MutexLock lock(&change_mutex_);
  StoredZones zones;
  if (!store_->Zones(&zones, &error)) {
    return Fail(500, "the campaign store: " + error, back, response);
  }
  // A zone the store does not know gives an empty list here, whose digest is the one the new-zone
  // form carries.
  std::vector<StoredItem> items = zones[zone];
  if (FormField(request.params, "state") != ItemsDigest(items)) {
    return Fail(409, "the zone " + zone + " changed since the page was drawn: load it again", back,
                response);
  }
  // The index was drawn from the same list, as the digests matched, so it still names the item the
  // user saw. ParseIndex is given the list's size as its bound.
  std::size_t index = 0;
  if (action == "add") {
    items.push_back(item);
  } else if ((action == "change" || action == "withdraw") &&
             ParseIndex(FormField(request.params, "index"), items.size(), &index)) {
    if (action == "change") {
      items[index] = item;
    } else {
      // Withdrawing index 1 of A, B, C leaves A, C, so the items behind it move up by one.
      items.erase(items.begin() + static_cast<std::ptrdiff_t>(index));
    }
  } else {
    return Fail(400, "the form asks for no known change of an item", back, response);
  }
  // The store gets the zone's whole list, not the single change, which is why it had to be read
  // under the same lock.
  Outcome(store_->SetZone(zone, items, Who(request, session), &error), error, back, response);
}

}  // namespace AdServer
