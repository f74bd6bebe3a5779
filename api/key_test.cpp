/*
 * Feeds compact date-time texts to the reader and compares the printed form, so reading and
 * writing are checked together. A rejected text prints as the first instant of year 1, which is
 * why a separate test compares the values themselves. The others check appending and the fields of
 * a new record.
 */
#include "api/key.h"

#include <gtest/gtest.h>

namespace {

TEST(ParseDateTime, ReadsOnlyRealDatesInTheCompactForm) {
  struct Case {
    std::string text, printed;
  };
  const std::string zero = "0001-01-01 00:00:00 +0000 UTC";
  // "2024-1-1T000000Z" and "+2024101T000000Z" have 16 characters with T and Z in place, so only
  // the digit check rejects them. The text with a leading blank has 16 too, but its T stands at
  // offset 9 instead of 8.
  const Case cases[] = {
      {"19930101T000000Z", "1993-01-01 00:00:00 +0000 UTC"},
      {"20240229T235959Z", "2024-02-29 23:59:59 +0000 UTC"},  // leap day
      {"00000101T000000Z", "0000-01-01 00:00:00 +0000 UTC"},
      {"99991231T235959Z", "9999-12-31 23:59:59 +0000 UTC"},
      {"20230229T000000Z", zero},  // no leap day in 2023
      {"19000229T000000Z", zero},  // nor in 1900
      {"20240431T000000Z", zero},  // April has 30 days
      {"20241301T000000Z", zero},  // month 13
      {"20240001T000000Z", zero},  // month 0
      {"20240100T000000Z", zero},  // day 0
      {"20240101T240000Z", zero},  // hour 24
      {"20240101T006000Z", zero},  // minute 60
      {"20240101T000060Z", zero},  // no leap seconds
      {"20240101T000000", zero},   // missing Z, 15 characters
      {"20240101T000000z", zero},
      {"20240101t000000Z", zero},
      {"20240101T000000Z ", zero},
      {" 20240101T00000Z", zero},
      {"2024-1-1T000000Z", zero},
      {"+2024101T000000Z", zero},
      {"", zero},
  };
  for (const auto& c : cases) EXPECT_EQ(api::DateTimeText(api::ParseDateTime(c.text)), c.printed) << c.text;
}

TEST(DateTime, ZeroIsDistinctFromTheFirstInstantOfYearOne) {
  const api::DateTime first = api::ParseDateTime("00010101T000000Z");
  ASSERT_TRUE(first.has_value());
  // A set optional differs from an empty one whatever it holds, although both print alike.
  EXPECT_NE(first, api::DateTime{});
  EXPECT_EQ(api::DateTimeText(first), api::DateTimeText(api::DateTime{}));
}

TEST(DateTime, AppendsToWhatIsThere) {
  std::string row = "| ";
  api::AppendDateTime(row, api::CivilDateTime(2014, 1, 1, 0, 0, 0));
  EXPECT_EQ(row, "| 2014-01-01 00:00:00 +0000 UTC");
}

TEST(Key, NewRecordIsAllZero) {
  const api::Key key;
  EXPECT_EQ(key.KeyID, 0);
  // 0 is no named Version (V4 is 4, V6 is 6), hence the cast.
  EXPECT_EQ(static_cast<int32_t>(key.Version), 0);
  EXPECT_FALSE(key.BaseDate.has_value());
  EXPECT_EQ(api::DateTimeText(key.BaseDate), "0001-01-01 00:00:00 +0000 UTC");
  EXPECT_EQ(key.CurrencyLimit, 0.0f);
  EXPECT_TRUE(key.KmcName.empty());
}

}  // namespace
