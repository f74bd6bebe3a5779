// The soak's judgement: a listing against the module's record, and a load's
// interruption line against what the module received. A fault here would hide
// the faults the soak looks for.

#include "tests/soak/record.h"

#include <gtest/gtest.h>

namespace soak {
namespace {

constexpr std::string_view kRecord = "slot 1 ACTIVE KMC-NORTH01 reserved 0 accepted 0 finished 0\n"
                                     "key 1 ACT19930101T000000Z;KEN255;KRN1;KTC2;SGC123456;KCV1A2B;END\n"
                                     "key 2 KEN255;KRN2;KTC2;SGC123456;KCV1A2B;END\n"
                                     "slot slot4 LOADING KMC-1A2B3C4D reserved 3 accepted 2 finished 1\n"
                                     "key 21 KEN255;KRN1;KTC2;SGC600001;KCV0000;END\n"
                                     "slot slot5 ACTIVE KMC-99999999 reserved 1 accepted 0 finished 1\n";

constexpr std::string_view kHeader =
    "Number  |SGC     |Version |Type    |KRN     |KEN     |BaseDate                       |\n";
std::string Row(std::string_view number, std::string_view sgc, std::string_view krn) {
  return std::string(number) + "       | " + std::string(sgc) + " | 4      | 2      | " + std::string(krn) +
         "      | 255    | 1993-01-01 00:00:00 +0000 UTC |\n";
}

TEST(SoakRecord, ParsesSlotsAndKeys) {
  auto slots = ParseRecord(kRecord);
  ASSERT_EQ(slots.size(), 3u);
  EXPECT_EQ(slots[1].id, "slot4");
  EXPECT_EQ(slots[1].state, "LOADING");
  EXPECT_EQ(slots[1].reserved, 3);
  EXPECT_EQ(slots[1].accepted, 2);
  EXPECT_EQ(slots[1].finished, 1);
  EXPECT_EQ(SlotOf(slots, "KMC-99999999"), &slots[2]);
  EXPECT_EQ(SlotOf(slots, "KMC-00000000"), nullptr);
  auto keys = ListedKeys(slots);
  ASSERT_EQ(keys.size(), 3u);
  EXPECT_EQ(keys[0], (KeyRow{"1", "123456", "2", "1", "255"}));
  EXPECT_EQ(keys[2], (KeyRow{"21", "600001", "2", "1", "255"}));
}

TEST(SoakRecord, ListingMustShowExactlyTheKeysHeld) {
  auto keys = ListedKeys(ParseRecord(kRecord));
  const std::string right =
      std::string(kHeader) + Row("1", "123456", "1") + Row("2", "123456", "2") + Row("21", "600001", "1");
  struct Case {
    const char* name;
    std::string table;
    bool matches;
  };
  const Case cases[] = {
      {"exact", right, true},
      {"a row missing", std::string(kHeader) + Row("1", "123456", "1") + Row("2", "123456", "2"), false},
      {"rows swapped",
       std::string(kHeader) + Row("2", "123456", "2") + Row("1", "123456", "1") + Row("21", "600001", "1"), false},
      {"a wrong revision",
       std::string(kHeader) + Row("1", "123456", "1") + Row("2", "123456", "1") + Row("21", "600001", "1"), false},
      {"no header", Row("1", "123456", "1") + Row("2", "123456", "2") + Row("21", "600001", "1"), false},
      {"nothing", "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(ListingMismatch(c.table, keys).empty(), c.matches) << c.name;
  EXPECT_EQ(ListingMismatch("", {}), "");
  EXPECT_NE(ListingMismatch(right, {}), "");
}

TEST(SoakRecord, LoadReportMustMatchWhatTheModuleReceived) {
  SlotRecord before{"slot4", "ACTIVE", "KMC-1A2B3C4D", 2, 3, 1, {}};
  SlotRecord loading{"slot4", "LOADING", "KMC-1A2B3C4D", 3, 2, 1, {}};
  SlotRecord none_accepted{"slot4", "LOADING", "KMC-1A2B3C4D", 3, 0, 1, {}};
  SlotRecord finished{"slot4", "ACTIVE", "KMC-1A2B3C4D", 3, 3, 2, {}};
  struct Case {
    std::string_view report;
    const SlotRecord* before;
    const SlotRecord* after;
    bool true_;
  };
  const Case cases[] = {
      {"no slot reserved, nothing loaded", &before, &before, true},
      {"no slot reserved, nothing loaded", nullptr, nullptr, true},
      {"no slot reserved, nothing loaded", &before, &loading, false},
      {"no slot reserved, nothing loaded", nullptr, &none_accepted, false},
      {"slot slot4 reserved, 2 key lines accepted, no finishing command sent", &before, &loading, true},
      {"slot slot4 reserved, 1 key line accepted, no finishing command sent", &before, &loading, false},
      {"slot slot4 reserved, no key line accepted, no finishing command sent", &before, &none_accepted, true},
      {"slot slot4 reserved, 0 key lines accepted, no finishing command sent", &before, &none_accepted, false},
      {"slot slot5 reserved, 2 key lines accepted, no finishing command sent", &before, &loading, false},
      {"slot slot4 reserved, 2 key lines accepted, no finishing command sent", &loading, &loading, false},
      {"slot slot4 reserved, 3 key lines accepted, no finishing command sent", &before, &finished, false},
      {"slot slot4 reserved, 2 key lines accepted", &before, &loading, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(LoadReportMismatch(c.report, c.before, c.after, 3).empty(), c.true_) << c.report;
}

}  // namespace
}  // namespace soak
