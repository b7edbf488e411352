/*
 * Adds up summary rows in one pass each for the headline, the places and the banners. The headline
 * and place totals notice a new place by comparing neighbouring rows, so they need rows sorted by
 * place; the banner totals go through a map and take any order. Places and banners are then put in
 * order by the same comparison.
 */
#include "server/console/console_figures.h"

#include <algorithm>
#include <map>

namespace AdServer {
namespace {

// Names are passed in because the two total types call theirs differently. As names are unique
// within a list, the last comparison leaves no ties and the order is the same on each run.
template <typename T>
bool MoreDisplay(const T& a, const T& b, const std::string& a_name, const std::string& b_name) {
  if (a.totalDisplayMs != b.totalDisplayMs) return a.totalDisplayMs > b.totalDisplayMs;
  if (a.count != b.count) return a.count > b.count;
  return a_name < b_name;
}

}  // namespace

Headline HeadlineOf(const std::vector<DisplaySummary>& rows) {
  Headline h;
  const std::string* last_place = nullptr;
  for (const DisplaySummary& r : rows) {
    h.impressions += r.count;
    h.totalDisplayMs += r.totalDisplayMs;
    h.leftOut += r.leftOut;
    // Counts changes of place, so a place whose rows are not together would count more than once.
    // A place with only left-out entries counts too.
    if (last_place == nullptr || *last_place != r.placeId) ++h.places;
    last_place = &r.placeId;
  }
  h.reports = h.impressions + h.leftOut;
  return h;
}

std::vector<PlaceTotal> TotalsByPlace(const std::vector<DisplaySummary>& rows, std::size_t top) {
  std::vector<PlaceTotal> places;
  for (const DisplaySummary& row : rows) {
    if (places.empty() || places.back().placeId != row.placeId) {
      places.push_back(PlaceTotal{row.placeId, 0, 0, 0});
    }
    places.back().count += row.count;
    places.back().totalDisplayMs += row.totalDisplayMs;
  }
  std::sort(places.begin(), places.end(), [](const PlaceTotal& a, const PlaceTotal& b) {
    return MoreDisplay(a, b, a.placeId, b.placeId);
  });
  // Folds only when at least two places would go into "others". With a top of 20, 21 places are
  // all listed, while 22 give 20 named ones and an "others" of 2.
  if (places.size() > top + 1) {
    PlaceTotal others;
    for (std::size_t i = top; i < places.size(); ++i) {
      others.count += places[i].count;
      others.totalDisplayMs += places[i].totalDisplayMs;
      ++others.others;
    }
    places.resize(top);
    places.push_back(others);
  }
  return places;
}

std::vector<ContentTotal> TotalsByContent(const std::vector<DisplaySummary>& rows) {
  std::map<std::string, ContentTotal> by_name;
  for (const DisplaySummary& r : rows) {
    ContentTotal& t = by_name[r.contentName];
    t.contentName = r.contentName;
    t.count += r.count;
    t.totalDisplayMs += r.totalDisplayMs;
    t.leftOut += r.leftOut;
    // Holds a weighted sum until the loop below divides it by the count: fractions 1.0 over 1
    // entry and 0.2 over 3 sum to 1.6, and 1.6 / 4 = 0.4.
    t.averageFraction += r.averageFraction * static_cast<double>(r.count);
    t.averageSizeRatio += r.averageSizeRatio * static_cast<double>(r.count);
    if (r.count > 0) ++t.places;
  }
  std::vector<ContentTotal> totals;
  for (auto& entry : by_name) {
    ContentTotal& t = entry.second;
    const double n = static_cast<double>(t.count);
    t.averageFraction = t.count == 0 ? 0 : t.averageFraction / n;
    t.averageSizeRatio = t.count == 0 ? 0 : t.averageSizeRatio / n;
    totals.push_back(t);
  }
  std::sort(totals.begin(), totals.end(), [](const ContentTotal& a, const ContentTotal& b) {
    return MoreDisplay(a, b, a.contentName, b.contentName);
  });
  return totals;
}

}  // namespace AdServer
