/*
 * Renders query results as HTML pages, JSON and CSV, each built by appending to one string.
 * LoadSummary is the one function here that reads from the store: it fills a SummaryView, which
 * SummaryJson and PageHtml then only read. The page's headline and tables are computed from the
 * view's rows, while its charts over time take separately passed buckets, so both must belong to
 * the same query. The markup helpers insert their arguments unchanged, so client text has to pass
 * through HtmlText first, as JSON text does through AppendJsonString and CSV text through
 * CsvField.
 */
#include "server/console/console_view.h"

#include <optional>

#include "server/console/console_charts.h"
#include "server/console/console_figures.h"
#include "server/console/console_numbers.h"
#include "server/console/console_text.h"

namespace AdServer {
namespace {

// Appends "name": and the value.
void Key(std::string* out, const char* name) {
  AppendJsonString(out, name);
  *out += ':';
}
// The Field overloads write one member without a comma before or after it; the caller places the
// separators. This one quotes and escapes its value.
void Field(std::string* out, const char* name, const std::string& text) {
  Key(out, name);
  AppendJsonString(out, text);
}
// Counts and milliseconds are cast to double to come here; a double holds whole numbers exactly up
// to 2^53.
void Field(std::string* out, const char* name, double value) {
  Key(out, name);
  *out += NumberText(value);
}
void Time(std::string* out, const char* name, std::int64_t ms) { Field(out, name, UtcText(ms)); }
// A missing value is written as null, so that a reader can tell it from a measured 0.
template <typename T>
void Field(std::string* out, const char* name, const std::optional<T>& value) {
  Key(out, name);
  *out += value.has_value() ? NumberText(static_cast<double>(*value)) : std::string("null");
}
// CSV has no null, so a missing number leaves its field empty: "P1,a.gif,,0.5" has no display
// time. The commas around it still keep the later columns in place.
template <typename T>
std::string CsvNumber(const std::optional<T>& value) {
  return value.has_value() ? NumberText(static_cast<double>(*value)) : std::string();
}

// Writes the three members that open the summary, entries and buckets replies, with no comma after
// the last, so each caller adds its own. An empty place means that no place was chosen and becomes
// null rather than "".
void QueryFields(std::string* out, const ConsoleQuery& q) {
  Time(out, "from", q.range.from_ms);
  *out += ',';
  Time(out, "to", q.range.to_ms);
  *out += ',';
  Key(out, "place");
  if (q.place.empty()) {
    *out += "null";
  } else {
    AppendJsonString(out, q.place);
  }
}

// A row can have a count of 0, for example when all its entries were left out; the average is then
// 0 instead of a division by zero. The HTML rows cut the result to whole milliseconds, the JSON
// keeps the fraction.
double Average(std::int64_t total, std::int64_t count) {
  return count == 0 ? 0 : static_cast<double>(total) / static_cast<double>(count);
}

// The title goes in unescaped, so pass fixed text only. The script is deferred: it runs once the
// body has been parsed and can find the elements it works on.
std::string Head(const char* title) {
  return std::string(
             "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
             "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
             "<title>") +
         title +
         "</title><link rel=\"icon\" href=\"/static/icon.svg\">"
         "<link rel=\"stylesheet\" href=\"/static/console.css\">"
         "<script src=\"/static/console.js\" defer></script></head>\n";
}

// A number cell: the rounded text shown, the exact value in its tooltip.
std::string NumberCell(const std::string& shown, const std::string& exact) {
  // Neither argument is escaped. The callers pass only text formatted from numbers, and a cell for
  // client text must use HtmlText as the place and content cells do.
  return "<td class=\"n\" title=\"" + exact + "\">" + shown + "</td>";
}
std::string CountCell(std::int64_t n) { return NumberCell(CountText(n), std::to_string(n)); }
std::string DurationCell(std::int64_t ms) {
  return NumberCell(DurationText(ms), std::to_string(ms) + " ms");
}
std::string RatioCell(double value) {
  return NumberCell(SignificantText(value), NumberText(value));
}

// "2026-12-23 14:00", with the seconds where they are not zero; the
// milliseconds are left to the exact time (UtcText).
std::string PeopleTime(std::int64_t ms) {
  // Rounds down to the whole second, also before 1970: for -1 the remainder is -1, which becomes
  // 999, and -1 - 999 gives -1000. The first 19 characters are then the date, a separator and the
  // time up to the seconds.
  std::string utc = UtcText(ms - ((ms % 1000) + 1000) % 1000).substr(0, 19);
  utc[10] = ' ';
  // Characters 16 to 18 are the seconds: "2026-12-23 14:00:00" is cut to "2026-12-23 14:00", while
  // "14:00:05" stays whole.
  if (utc.compare(16, 3, ":00") == 0) utc.resize(16);
  return utc;
}

std::string TimeCell(std::int64_t ms) {
  return "<td class=\"time\" title=\"" + UtcText(ms) + "\">" + PeopleTime(ms) + "</td>";
}

// A time as the request gave it, in the same form.
std::string AskedTime(std::string text) {
  // The checks on emptiness and length matter because the text is whatever the request held, a
  // bare date or no time at all. "2027-01-01T00:00:00Z" becomes "2027-01-01 00:00:00"; a date
  // alone passes unchanged.
  if (!text.empty() && (text.back() == 'Z' || text.back() == 'z')) text.pop_back();
  if (text.size() > 10 && (text[10] == 'T' || text[10] == 't')) text[10] = ' ';
  // Escaping comes last, since entities such as &lt; would shift the position tested above. The
  // result is ready for HTML and must not be escaped again.
  return HtmlText(text);
}

// The cells must stay in the order of the "summary" table's header in PageHtml; nothing else ties
// the two together.
std::string SummaryRowHtml(const DisplaySummary& r) {
  std::string tr = "<tr><td class=\"place\">" + HtmlText(r.placeId) +
                   "</td><td class=\"content\">" + HtmlText(r.contentName) + "</td>";
  tr += CountCell(r.count);
  tr += DurationCell(r.totalDisplayMs);
  // The cast drops the fraction: 791658000 ms over 1234 impressions is 641538.09 and is shown from
  // 641538.
  tr += DurationCell(static_cast<std::int64_t>(Average(r.totalDisplayMs, r.count)));
  tr += RatioCell(r.averageFraction);
  tr += RatioCell(r.averageSizeRatio);
  tr += CountCell(r.leftOut);
  tr += TimeCell(r.firstReceivedMs) + TimeCell(r.lastReceivedMs) + "</tr>\n";
  return tr;
}

// One row of the "banners" table, in the order of its header in PageHtml. all_ms is the display
// time of all rows together, the base of the share column.
std::string ContentRowHtml(const ContentTotal& t, std::int64_t all_ms) {
  std::string tr = "<tr><td class=\"content\">" + HtmlText(t.contentName) + "</td>";
  tr += CountCell(t.count);
  tr += DurationCell(t.totalDisplayMs);
  // With no display time at all the share is 0 rather than 0/0, which would print as not a number.
  // For example, 1500 ms of 6000 ms is 25 %.
  const double share =
      all_ms == 0 ? 0 : 100.0 * static_cast<double>(t.totalDisplayMs) / static_cast<double>(all_ms);
  tr += NumberCell(SignificantText(share) + " %", NumberText(share) + " %");
  tr += DurationCell(static_cast<std::int64_t>(Average(t.totalDisplayMs, t.count)));
  tr += RatioCell(t.averageFraction);
  tr += RatioCell(t.averageSizeRatio);
  tr += CountCell(t.places);
  tr += CountCell(t.leftOut) + "</tr>\n";
  return tr;
}

// id, name and both texts go into the markup as they are; HeadlineHtml passes literals and
// formatted numbers. As in the table cells, the rounded text is shown and the exact one is the
// tooltip.
std::string Figure(const char* id, const char* name, const std::string& shown,
                   const std::string& exact) {
  return std::string("<div class=\"figure\" id=\"") + id + "\"><dt>" + name + "</dt><dd title=\"" +
         exact + "\">" + shown + "</dd></div>";
}

std::string HeadlineHtml(const Headline& h) {
  std::string html = "<dl id=\"headline\">";
  html += Figure("figure-impressions", "Impressions", CountText(h.impressions),
                 std::to_string(h.impressions));
  html += Figure("figure-display-time", "Display time", DurationText(h.totalDisplayMs),
                 std::to_string(h.totalDisplayMs) + " ms");
  html += Figure("figure-reports", "Reports", CountText(h.reports), std::to_string(h.reports));
  html += Figure("figure-places", "Places", CountText(h.places), std::to_string(h.places));
  html += Figure("figure-left-out", "Left out", CountText(h.leftOut), std::to_string(h.leftOut));
  return html + "</dl>\n";
}

// svg is inserted as markup, so whoever draws it must already have escaped the names in it.
std::string ChartSection(const std::string& title_id, const std::string& title,
                         const std::string& svg) {
  return "<section><h2 id=\"" + title_id + "\">" + title + "</h2><div class=\"chart-box\">" + svg +
         "</div></section>\n";
}

}  // namespace

QueryFailure LoadSummary(DisplayQueries* queries, const ConsoleQuery& query, SummaryView* view,
                         std::string* error) {
  // Only the query, rows, truncated flag and places are set here. The filter texts and the
  // sign_out and campaigns flags stay as the caller set them.
  view->query = query;
  QueryFailure failure = queries->Summaries(query.range, query.place, kMaxSummaryRows, &view->rows,
                                            &view->truncated, error);
  // After a failure the view may be only partly filled and the places are not asked for, so use it
  // only when kNone is returned.
  if (failure != QueryFailure::kNone) return failure;
  // This query takes the range but not the chosen place, so the filter keeps offering the other
  // places while one is selected.
  return queries->Places(query.range, kMaxPlaces, &view->places, error);
}

std::string SummaryJson(const SummaryView& view) {
  std::string out = "{";
  QueryFields(&out, view.query);
  out += ",\"rows\":[";
  // The totals are summed from the rows written below, so when the view is truncated they cover
  // only the rows it holds.
  std::int64_t count = 0, total = 0, left_out = 0;
  for (std::size_t i = 0; i < view.rows.size(); ++i) {
    const DisplaySummary& r = view.rows[i];
    count += r.count;
    total += r.totalDisplayMs;
    left_out += r.leftOut;
    out += i == 0 ? "{" : ",{";
    Field(&out, "place", r.placeId);
    out += ',';
    Field(&out, "content", r.contentName);
    out += ',';
    Field(&out, "count", static_cast<double>(r.count));
    out += ',';
    Field(&out, "totalDisplayMs", static_cast<double>(r.totalDisplayMs));
    out += ',';
    Field(&out, "averageDisplayMs", Average(r.totalDisplayMs, r.count));
    out += ',';
    Field(&out, "averageFraction", r.averageFraction);
    out += ',';
    Field(&out, "averageSizeRatio", r.averageSizeRatio);
    out += ',';
    Field(&out, "leftOut", static_cast<double>(r.leftOut));
    out += ',';
    Time(&out, "firstReceived", r.firstReceivedMs);
    out += ',';
    Time(&out, "lastReceived", r.lastReceivedMs);
    out += '}';
  }
  out += "],\"truncated\":";
  out += view.truncated ? "true" : "false";
  out += ",\"places\":[";
  for (std::size_t i = 0; i < view.places.size(); ++i) {
    if (i > 0) out += ',';
    AppendJsonString(&out, view.places[i]);
  }
  out += "],\"totals\":{";
  Field(&out, "count", static_cast<double>(count));
  out += ',';
  Field(&out, "totalDisplayMs", static_cast<double>(total));
  out += ',';
  Field(&out, "leftOut", static_cast<double>(left_out));
  out += "}}\n";
  return out;
}

std::string EntriesJson(const EntriesView& view) {
  std::string out = "{";
  QueryFields(&out, view.query);
  out += ',';
  Field(&out, "offset", static_cast<double>(view.query.offset));
  out += ',';
  Field(&out, "limit", static_cast<double>(view.query.limit));
  out += ',';
  Field(&out, "total", static_cast<double>(view.total));
  out += ",\"next\":";
  // The offset just past this page: offset 100 with 50 entries gives 150, written when the total
  // is 151 and null when it is 150. An empty page gives null too, as its next offset would be its
  // own and a client following it would never advance.
  const std::int64_t next = view.query.offset + static_cast<std::int64_t>(view.entries.size());
  const bool by_offset = !view.query.has_after;
  out += by_offset && next < view.total && !view.entries.empty() ? std::to_string(next) : "null";
  out += ",\"nextAfter\":";
  // A full page may have more after it; the next page by key starts after
  // its last entry.
  if (static_cast<std::int64_t>(view.entries.size()) == view.query.limit) {
    const DisplayEntry& last = view.entries.back();
    AppendJsonString(&out, EntryKeyText({last.receivedMs, last.digest, last.position}));
  } else {
    out += "null";
  }
  out += ",\"entries\":[";
  for (std::size_t i = 0; i < view.entries.size(); ++i) {
    const DisplayEntry& e = view.entries[i];
    out += i == 0 ? "{" : ",{";
    Time(&out, "received", e.receivedMs);
    out += ',';
    Field(&out, "place", e.placeId);
    out += ',';
    Field(&out, "content", e.contentName);
    out += ',';
    Field(&out, "displayMs", e.displayMs);
    out += ',';
    Field(&out, "averageFraction", e.fraction);
    out += ',';
    Field(&out, "averageSizeRatio", e.sizeRatio);
    out += ",\"valid\":";
    // The comma is part of the literal, so reportTime follows without a separator of its own.
    out += e.valid ? "true," : "false,";
    Field(&out, "reportTime", e.reportTime);
    out += ',';
    Field(&out, "applicationId", e.applicationId);
    out += '}';
  }
  out += "]}\n";
  return out;
}

std::string EntriesCsv(const EntriesView& view) {
  std::string out =
      "received,place,content,display_ms,average_fraction,average_size_ratio,valid,"
      "report_time,application_id\n";
  // The fields must follow the order of the header line above. Times, numbers and the 1 or 0 of
  // valid are written bare; the four texts go through CsvField, because a comma or quote in them
  // would otherwise break the columns.
  for (const DisplayEntry& e : view.entries) {
    out += UtcText(e.receivedMs) + "," + CsvField(e.placeId) + "," + CsvField(e.contentName) + "," +
           CsvNumber(e.displayMs) + "," + CsvNumber(e.fraction) + "," + CsvNumber(e.sizeRatio) +
           "," + (e.valid ? "1" : "0") + "," + CsvField(e.reportTime) + "," +
           CsvField(e.applicationId) + "\n";
  }
  return out;
}

// An empty list gives "buckets":[]; the buckets are written in the order passed, without filling
// gaps between them.
std::string BucketsJson(const ConsoleQuery& query, const std::vector<TimeBucket>& buckets) {
  std::string out = "{";
  QueryFields(&out, query);
  out += ',';
  Field(&out, "bucketMs", static_cast<double>(query.bucket_ms));
  out += ",\"buckets\":[";
  for (std::size_t i = 0; i < buckets.size(); ++i) {
    out += i == 0 ? "{" : ",{";
    Time(&out, "start", buckets[i].startMs);
    out += ',';
    Field(&out, "count", static_cast<double>(buckets[i].count));
    out += ',';
    Field(&out, "totalDisplayMs", static_cast<double>(buckets[i].totalDisplayMs));
    out += '}';
  }
  out += "]}\n";
  return out;
}

std::string RangeText(const ConsoleQuery& query, const std::string& from_text,
                      const std::string& to_text) {
  // The wording depends on the texts alone, so they must be empty exactly when the query's range
  // came from the defaults.
  if (from_text.empty() && to_text.empty()) {
    return "last 24 hours: " + PeopleTime(query.range.from_ms) + " to " +
           PeopleTime(query.range.to_ms) + " UTC";
  }
  // Each side is chosen on its own: from "2027-01-01" with no end reads "2027-01-01 to 2027-01-03
  // 00:00 UTC" if the range ends there. The result is already escaped, so PageHtml inserts it
  // directly.
  return (from_text.empty() ? PeopleTime(query.range.from_ms) : AskedTime(from_text)) + " to " +
         (to_text.empty() ? PeopleTime(query.range.to_ms) : AskedTime(to_text)) + " UTC";
}

std::string PageHtml(const SummaryView& view, const std::vector<TimeBucket>& buckets,
                     int refresh_seconds) {
  const ConsoleQuery& q = view.query;
  std::string html = Head("Quibex console");
  // The header and the filter form stand outside main, so reloading main leaves alone what someone
  // is typing into the form.
  html += "<body data-refresh=\"" + std::to_string(refresh_seconds) +
          "\"><header><h1>Quibex console</h1><p id=\"status\">" +
          RangeText(q, view.from_text, view.to_text) + "</p>" +
          (view.campaigns ? "<nav><a href=\"/campaigns\">Campaigns</a></nav>" : "") +
          (view.sign_out ? "<form id=\"logout\" method=\"post\" action=\"/logout\">"
                           "<button type=\"submit\">Sign out</button></form>"
                         : "") +
          "</header>\n";
  html +=
      "<form id=\"filter\" method=\"get\" action=\"/\">"
      "<label>From (UTC) <input type=\"text\" name=\"from\" id=\"from\" placeholder=\"24 hours "
      "ago\" value=\"" +
      HtmlText(view.from_text) +
      "\"></label> <label>To (UTC) <input type=\"text\" name=\"to\" id=\"to\" "
      "placeholder=\"now\" value=\"" +
      HtmlText(view.to_text) +
      "\"></label> <label>Place <select name=\"place\" id=\"place\">"
      "<option value=\"\">every place</option>";
  // Tracks whether the select has an entry for the current choice; with no place chosen, "every
  // place" comes first and is the browser's default.
  bool listed = q.place.empty();
  for (const std::string& place : view.places) {
    listed = listed || place == q.place;
    html += "<option value=\"" + HtmlText(place) + "\"" + (place == q.place ? " selected" : "") +
            ">" + HtmlText(place) + "</option>";
  }
  // The chosen place can be absent from the list, which is capped at kMaxPlaces and holds only
  // places of the range. Without this option the select would fall back to "every place" and the
  // next submit would silently drop the filter.
  if (!listed) {
    html +=
        "<option value=\"" + HtmlText(q.place) + "\" selected>" + HtmlText(q.place) + "</option>";
  }
  html +=
      "</select></label> <button type=\"submit\">Show</button> "
      "<a id=\"last-day\" href=\"/\">last 24 hours</a></form>\n";

  const Headline headline = HeadlineOf(view.rows);
  // Any width below a day is labelled per hour, so the label fits buckets of an hour or a day;
  // another width needs its own wording here.
  const char* per = q.bucket_ms < kDayMs ? " per hour" : " per day";
  html += "<main id=\"figures\">" + HeadlineHtml(headline);
  if (view.truncated) {
    html +=
        "<p class=\"error\" id=\"truncated\">More rows than shown: the figures cover the "
        "rows shown; narrow the range or choose a place.</p>\n";
  }
  html += "<div class=\"charts\">";
  html += ChartSection("impressions-title", std::string("Impressions") + per,
                       TimeChartSvg(q.range, q.bucket_ms, buckets, TimeMeasure::kImpressions));
  html += ChartSection("display-title", std::string("Display time") + per,
                       TimeChartSvg(q.range, q.bucket_ms, buckets, TimeMeasure::kDisplayTime));
  // Unlike the two charts above, this one is drawn from the rows, so it shares their truncation
  // and agrees with the tables.
  html += ChartSection("places-title", "Display time per place",
                       PlacesChartSvg(TotalsByPlace(view.rows)));
  html += "</div>\n";
  html +=
      "<section><h2>Banners</h2><div class=\"table-box\"><table id=\"banners\"><thead><tr>"
      "<th>Content</th><th>Impressions</th><th>Display time</th><th>Share of display</th>"
      "<th>Average display</th><th>Average fraction</th><th>Average size ratio</th>"
      "<th>Places</th><th>Left out</th></tr></thead><tbody>\n";
  // The headline's total comes from the same rows that are grouped here, which makes it the right
  // base for each banner's share.
  for (const ContentTotal& t : TotalsByContent(view.rows)) {
    html += ContentRowHtml(t, headline.totalDisplayMs);
  }
  html +=
      "</tbody></table></div></section>\n"
      "<section><h2>Display reports per place and content</h2>"
      "<p class=\"note\">An impression is one display report: what one run of the plug-in "
      "sends for a place and content name. Times are the server's receive times, in UTC. "
      "Entries whose numbers are not valid are left out of the figures and counted apart.</p>"
      "<div class=\"table-box\"><table id=\"summary\"><thead><tr><th>Place</th><th>Content</th>"
      "<th>Impressions</th><th>Display time</th><th>Average display</th><th>Average "
      "fraction</th><th>Average size ratio</th><th>Left out</th><th>First received</th>"
      "<th>Last received</th></tr></thead><tbody>\n";
  for (const DisplaySummary& r : view.rows) html += SummaryRowHtml(r);
  html += "</tbody></table></div></section></main>\n";
  html +=
      "<footer>API: <a id=\"summary-link\" href=\"/api/v1/summary\">summary</a> · "
      "<a id=\"entries-link\" href=\"/api/v1/entries\">entries (JSON)</a> · "
      "<a id=\"csv-link\" href=\"/api/v1/entries?format=csv\">entries (CSV)</a> · "
      "<a href=\"/metrics\">metrics</a></footer>\n</body></html>\n";
  return html;
}

// The token goes in the body of a POST, which keeps it out of the address. Nothing that was typed
// is echoed back, only the fixed message after a failure.
std::string LoginHtml(bool failed) {
  std::string html = Head("Quibex console: sign in");
  html +=
      "<body><header><h1>Quibex console</h1></header>"
      "<form id=\"login\" method=\"post\" action=\"/login\">"
      "<label>Access token <input type=\"password\" name=\"token\" id=\"token\" "
      "autocomplete=\"current-password\" required></label> "
      "<button type=\"submit\">Sign in</button></form>";
  if (failed) html += "<p class=\"error\">That token is not the console's.</p>";
  return html + "</body></html>\n";
}

std::string ErrorHtml(int status, const std::string& message) {
  std::string html = Head("Quibex console: error");
  // The message may quote the request, so it is escaped; the status is a number and needs no
  // escaping.
  html += "<body><header><h1>Quibex console</h1></header><p class=\"error\">" +
          std::to_string(status) + ": " + HtmlText(message) +
          "</p><p><a href=\"/\">Back to the last 24 hours</a></p></body></html>\n";
  return html;
}

std::string ErrorJson(const std::string& message) {
  std::string out = "{";
  Field(&out, "error", message);
  return out + "}\n";
}

}  // namespace AdServer
