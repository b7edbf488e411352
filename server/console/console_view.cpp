#include "server/console/console_view.h"

#include <optional>

#include "server/console/console_charts.h"
#include "server/console/console_text.h"

namespace AdServer {
namespace {

// Appends "name": and the value.
void Key(std::string* out, const char* name) {
  AppendJsonString(out, name);
  *out += ':';
}
void Field(std::string* out, const char* name, const std::string& text) {
  Key(out, name);
  AppendJsonString(out, text);
}
void Field(std::string* out, const char* name, double value) {
  Key(out, name);
  *out += NumberText(value);
}
void Time(std::string* out, const char* name, std::int64_t ms) { Field(out, name, UtcText(ms)); }
template <typename T>
void Field(std::string* out, const char* name, const std::optional<T>& value) {
  Key(out, name);
  *out += value.has_value() ? NumberText(static_cast<double>(*value)) : std::string("null");
}
template <typename T>
std::string CsvNumber(const std::optional<T>& value) {
  return value.has_value() ? NumberText(static_cast<double>(*value)) : std::string();
}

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

double Average(std::int64_t total, std::int64_t count) {
  return count == 0 ? 0 : static_cast<double>(total) / static_cast<double>(count);
}

std::string Seconds(std::int64_t ms) { return NumberText(static_cast<double>(ms) / 1000.0); }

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

std::string SummaryRowHtml(const DisplaySummary& r) {
  std::string tr = "<tr><td class=\"place\">" + HtmlText(r.placeId) +
                   "</td><td class=\"content\">" + HtmlText(r.contentName) + "</td>";
  tr += "<td class=\"n\">" + std::to_string(r.count) + "</td>";
  tr += "<td class=\"n\">" + Seconds(r.totalDisplayMs) + "</td>";
  tr += "<td class=\"n\">" +
        Seconds(static_cast<std::int64_t>(Average(r.totalDisplayMs, r.count))) + "</td>";
  tr += "<td class=\"n\">" + NumberText(r.averageFraction) + "</td>";
  tr += "<td class=\"n\">" + NumberText(r.averageSizeRatio) + "</td>";
  tr += "<td class=\"n\">" + std::to_string(r.leftOut) + "</td>";
  tr += "<td class=\"time\">" + UtcText(r.firstReceivedMs) + "</td>";
  tr += "<td class=\"time\">" + UtcText(r.lastReceivedMs) + "</td></tr>\n";
  return tr;
}

}  // namespace

QueryFailure LoadSummary(DisplayQueries* queries, const ConsoleQuery& query, SummaryView* view,
                         std::string* error) {
  view->query = query;
  QueryFailure failure = queries->Summaries(query.range, query.place, kMaxSummaryRows, &view->rows,
                                            &view->truncated, error);
  if (failure != QueryFailure::kNone) return failure;
  return queries->Places(query.range, kMaxPlaces, &view->places, error);
}

std::string SummaryJson(const SummaryView& view) {
  std::string out = "{";
  QueryFields(&out, view.query);
  out += ",\"rows\":[";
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
  const std::int64_t next = view.query.offset + static_cast<std::int64_t>(view.entries.size());
  out += next < view.total && !view.entries.empty() ? std::to_string(next) : "null";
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
  for (const DisplayEntry& e : view.entries) {
    out += UtcText(e.receivedMs) + "," + CsvField(e.placeId) + "," + CsvField(e.contentName) + "," +
           CsvNumber(e.displayMs) + "," + CsvNumber(e.fraction) + "," + CsvNumber(e.sizeRatio) +
           "," + (e.valid ? "1" : "0") + "," + CsvField(e.reportTime) + "," +
           CsvField(e.applicationId) + "\n";
  }
  return out;
}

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

std::string PageHtml(const SummaryView& view, const std::string& places_svg,
                     const std::string& time_svg, int refresh_seconds) {
  const ConsoleQuery& q = view.query;
  std::string html = Head("Quibex console");
  html += "<body data-refresh=\"" + std::to_string(refresh_seconds) +
          "\"><header><h1>Quibex console</h1><p id=\"status\">" + UtcText(q.range.from_ms) +
          " to " + UtcText(q.range.to_ms) + "</p></header>\n";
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
  bool listed = q.place.empty();
  for (const std::string& place : view.places) {
    listed = listed || place == q.place;
    html += "<option value=\"" + HtmlText(place) + "\"" + (place == q.place ? " selected" : "") +
            ">" + HtmlText(place) + "</option>";
  }
  if (!listed) {
    html +=
        "<option value=\"" + HtmlText(q.place) + "\" selected>" + HtmlText(q.place) + "</option>";
  }
  html +=
      "</select></label> <button type=\"submit\">Show</button> "
      "<a id=\"last-day\" href=\"/\">last 24 hours</a></form>\n";
  html += "<section><h2>Display time per place</h2><div id=\"places-box\" class=\"chart-box\">" +
          places_svg + "</div></section>\n";
  html += std::string("<section><h2 id=\"time-title\">") +
          (q.bucket_ms < kDayMs ? "Display time per hour" : "Display time per day") +
          "</h2><div id=\"time-box\" class=\"chart-box\">" + time_svg + "</div></section>\n";
  html +=
      "<section><h2>Display reports per place and content</h2>"
      "<p class=\"note\">One display report is what one run of the plug-in sends for a place "
      "and content name; times are the server's receive times. Entries whose numbers are not "
      "valid are left out of the figures and counted apart.</p>"
      "<table id=\"summary\"><thead><tr><th>Place</th><th>Content</th><th>Reports</th>"
      "<th>Total display (s)</th><th>Average display (s)</th><th>Average fraction</th>"
      "<th>Average size ratio</th><th>Left out</th><th>First received</th><th>Last "
      "received</th></tr></thead>"
      "<tbody>\n";
  std::int64_t count = 0, total = 0;
  for (const DisplaySummary& r : view.rows) {
    html += SummaryRowHtml(r);
    count += r.count;
    total += r.totalDisplayMs;
  }
  html += "</tbody><tfoot><tr><td colspan=\"2\">All</td><td class=\"n\" id=\"total-count\">" +
          std::to_string(count) + "</td><td class=\"n\" id=\"total-time\">" + Seconds(total) +
          "</td><td colspan=\"6\" id=\"truncated\">" +
          (view.truncated ? "more rows than shown: narrow the range or choose a place" : "") +
          "</td></tr></tfoot></table></section>\n";
  html +=
      "<footer>API: <a id=\"summary-link\" href=\"/api/v1/summary\">summary</a> · "
      "<a id=\"entries-link\" href=\"/api/v1/entries\">entries (JSON)</a> · "
      "<a id=\"csv-link\" href=\"/api/v1/entries?format=csv\">entries (CSV)</a> · "
      "<a href=\"/metrics\">metrics</a></footer>\n</body></html>\n";
  return html;
}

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
