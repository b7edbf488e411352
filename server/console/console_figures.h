// The figures the console's page derives from the summaries of a range (one
// row per place and content name): the headline totals, the totals per
// place in order of display time, and the totals per banner (content name).
// They add up the rows the summaries query returned, so they take no query
// of their own; when those rows were cut short (the view's `truncated`),
// the figures cover the rows shown.
//
// Thread safety: pure functions.
#ifndef QUIBEX_SERVER_CONSOLE_CONSOLE_FIGURES_H_
#define QUIBEX_SERVER_CONSOLE_CONSOLE_FIGURES_H_

#include <cstdint>
#include <string>
#include <vector>

#include "server/store/display_queries.h"

namespace AdServer {

// The headline of a range. Impressions are the valid display report
// entries; reports are every entry received, the left-out ones included.
struct Headline {
  std::int64_t impressions = 0;
  std::int64_t totalDisplayMs = 0;
  std::int64_t reports = 0;
  std::int64_t places = 0;
  std::int64_t leftOut = 0;
};

Headline HeadlineOf(const std::vector<DisplaySummary>& rows);

// The totals of one place, or of the places beyond the top ones
// (`others` > 0: how many places it stands for, `placeId` empty).
struct PlaceTotal {
  std::string placeId;
  std::int64_t count = 0;
  std::int64_t totalDisplayMs = 0;
  std::int64_t others = 0;
};

// The places the page names one by one; the rest become one "others" bar.
constexpr std::size_t kTopPlaces = 20;

// Sums `rows` (sorted by place) per place, most display time first (then by
// place id), and folds every place after the first `top` into one last
// total with `others` set.
std::vector<PlaceTotal> TotalsByPlace(const std::vector<DisplaySummary>& rows,
                                      std::size_t top = kTopPlaces);

// The totals of one banner (content name) over every place.
struct ContentTotal {
  std::string contentName;
  std::int64_t count = 0;
  std::int64_t totalDisplayMs = 0;
  std::int64_t leftOut = 0;
  std::int64_t places = 0;  // places where it was shown
  double averageFraction = 0;
  double averageSizeRatio = 0;
};

// Sums `rows` per content name, most display time first (then by name);
// the averages are weighted by each row's count.
std::vector<ContentTotal> TotalsByContent(const std::vector<DisplaySummary>& rows);

}  // namespace AdServer

#endif  // QUIBEX_SERVER_CONSOLE_CONSOLE_FIGURES_H_
