/*
 * Checks how form text becomes a stored item. The good form below runs through FormParameters and
 * ItemFromForm, and the refusal cases each swap one field of it, so a refusal can come from that
 * field alone. The time tests run UtcTimeText and ParseUtcTime against each other, and the name
 * tests probe the length limits from just outside.
 */
#include "server/console/console_forms.h"

#include <gtest/gtest.h>

#include <string>

#include "server/console/console_http.h"

namespace AdServer {
namespace {

// Covers several accepted spellings at once: an empty threshold that reads as 0, a start without
// seconds, an end with a "T". The %26 must come out as a "&" inside text3 and not split the pair.
const char kGood[] =
    "place=DUNVIK_MAINZONE_PAIDGAME_BEFORE&content=paid.png&min_fraction=0.5&min_size_ratio=&"
    "text3=a+b%26c&text4=&text7=&start=2027-01-31+18%3A00&end=2027-12-31T23%3A59%3A59";

TEST(ItemFromFormTest, ReadsAnItemFromAUrlencodedForm) {
  StoredItem item;
  std::string error;
  ASSERT_TRUE(ItemFromForm(FormParameters(kGood), &item, &error)) << error;
  EXPECT_EQ(item.place, "DUNVIK_MAINZONE_PAIDGAME_BEFORE");
  EXPECT_EQ(item.content, "paid.png");
  EXPECT_EQ(item.min_fraction, "0.5");
  EXPECT_EQ(item.min_size_ratio, "0");
  EXPECT_EQ(item.text3, "a b&c");
  EXPECT_EQ(UtcTimeText(item.start_ms), "2027-01-31 18:00:00");
  EXPECT_EQ(UtcTimeText(item.end_ms), "2027-12-31 23:59:59");
  EXPECT_EQ(item.start_ms % 1000, 0);
}

TEST(ItemFromFormTest, RefusesEachBadFieldLeavingTheItemAlone) {
  const struct {
    const char* what;
    const char* field;
    // Still urlencoded; the loop decodes it, so "A%01B" reaches the check as a real control byte.
    std::string value;
  } cases[] = {
      {"no place", "place", ""},
      {"a blank in the place", "place", "A B"},
      {"a control byte in the place", "place", "A%01B"},
      {"a place too long", "place", std::string(129, 'P')},
      {"a path as banner", "content", "..%2Fetc%2Fpasswd"},
      {"no banner", "content", ""},
      {"a threshold in exponent form", "min_fraction", "1e39"},
      {"a negative threshold", "min_size_ratio", "-1"},
      {"a threshold ending in a point", "min_fraction", "1."},
      {"a line break in a carried text", "text4", "a%0Ab"},
      {"a carried text too long", "text7", std::string(kMaxCarriedText + 1, 't')},
      {"no start", "start", ""},
      {"a day-first start", "start", "31.01.2027+18%3A00"},
      {"a day that does not exist", "start", "2027-02-29+00%3A00"},
      {"an hour past 23", "end", "2027-12-31+24%3A00"},
      {"seconds cut short", "end", "2027-12-31+23%3A59%3A5"},
      {"the end before the start", "end", "2027-01-31+17%3A59%3A59"},
  };
  for (const auto& c : cases) {
    QueryParameters fields = FormParameters(kGood);
    // emplace does not replace an entry, so the good value has to go first.
    fields.erase(c.field);
    fields.emplace(c.field, FormParameters(std::string("v=") + c.value).begin()->second);
    StoredItem item;
    // A marker that shows whether a refused form wrote to the item.
    item.place = "untouched";
    std::string error;
    EXPECT_FALSE(ItemFromForm(fields, &item, &error)) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
    EXPECT_EQ(item.place, "untouched") << c.what;
  }
}

TEST(UtcTimeTest, TextAndParseAreInverseFrom1970On) {
  // Whole seconds only, because the text drops milliseconds and a fraction would not come back.
  for (std::int64_t ms : {std::int64_t{0}, std::int64_t{951782400000}, std::int64_t{4102444799000},
                          std::int64_t{1798761599000}}) {
    // Not 0, so that the case of 0 ms cannot pass without a write.
    std::int64_t back = -1;
    ASSERT_TRUE(ParseUtcTime(UtcTimeText(ms), &back)) << ms;
    EXPECT_EQ(back, ms);
  }
  EXPECT_EQ(UtcTimeText(951782400000), "2000-02-29 00:00:00");
  std::int64_t ms = 0;
  EXPECT_FALSE(ParseUtcTime("1969-12-31 23:59", &ms));
  // The trailing blank is refused here: trimming belongs to the form fields, not to the time
  // parser.
  EXPECT_FALSE(ParseUtcTime("2027-01-01 00:00 ", &ms));
}

TEST(FormNamesTest, ZoneAndBannerNamesArePlain) {
  EXPECT_TRUE(IsZoneName("DUNVIKCOMMON_MAINZONE"));
  EXPECT_TRUE(IsZoneName("zone-1.a"));
  EXPECT_FALSE(IsZoneName(""));
  EXPECT_FALSE(IsZoneName("a b"));
  EXPECT_FALSE(IsZoneName("a/b"));
  EXPECT_FALSE(IsZoneName(std::string(129, 'z')));
  // A banner name may hold a blank, a zone name may not.
  EXPECT_TRUE(IsBannerName("paid before.gif"));
  EXPECT_FALSE(IsBannerName("a/b.gif"));
  EXPECT_FALSE(IsBannerName("a\\b.gif"));
  EXPECT_FALSE(IsBannerName(".."));
  EXPECT_FALSE(IsBannerName("a\nb.gif"));
  EXPECT_FALSE(IsBannerName(std::string(256, 'b')));
  std::size_t index = 0;
  EXPECT_TRUE(ParseIndex("2", 3, &index));
  EXPECT_EQ(index, 2u);
  // The limit is exclusive: of 3 items, 2 is the last index.
  EXPECT_FALSE(ParseIndex("3", 3, &index));
  EXPECT_FALSE(ParseIndex("-1", 3, &index));
  EXPECT_FALSE(ParseIndex("", 3, &index));
}

}  // namespace
}  // namespace AdServer
