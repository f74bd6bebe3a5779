// merik-keyprn's table, byte for byte, as listed from the real merik-sim: no
// keys, one key, the example key file, and 1,000 and 10,000 synthesised keys.
// The tables were captured from the programs before the listing path was
// rewritten for speed; every byte an operator's scripts may parse stays put.
// The large tables are regenerated here from the simulator's synthesis rule
// (they equal the captured files).

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "tests/sim_process.h"
#include "tests/testsupport.h"

namespace {

using testsupport::Sim;
using testsupport::TempDir;

const std::string kHeader = "Number  |SGC     |Version |Type    |KRN     |KEN     |BaseDate                       |\n";

// The table of examples/sim-keys.toml: three slots, the last one without keys.
const std::string kExampleTable =
    kHeader + "1       | 123456 | 4      | 2      | 1      | 255    | 1993-01-01 00:00:00 +0000 UTC |\n"
              "2       | 123456 | 6      | 2      | 2      | 255    | 2014-01-01 00:00:00 +0000 UTC |\n"
              "3       | 600727 | 6      | 1      | 1      | 255    | 2014-01-01 00:00:00 +0000 UTC |\n"
              "10      | 999910 | 4      | 3      | 9      | 255    | 1993-01-01 00:00:00 +0000 UTC |\n"
              "11      | 999910 | 6      | 2      | 3      | 255    | 2014-01-01 00:00:00 +0000 UTC |\n";

// The table merik-sim --keys N lists. Key i (from 0) has number i + 1, 100 keys
// per slot, supply group code 100000 + slot, version 6 and base date 2014 for
// even i, version 4 and 1993 for odd i, type 1 + i % 3, revision 1 + i % 9,
// expiry 255. Every value fits its column's minimum width of 8.
std::string SynthesisedTable(int keys) {
  if (keys == 0) return "";
  std::string table = kHeader;
  char row[128];
  for (int i = 0; i < keys; ++i) {
    const bool modern = i % 2 == 0;
    std::snprintf(row, sizeof row, "%-8d| %-6d | %-6d | %-6d | %-6d | %-6d | %s-01-01 00:00:00 +0000 UTC |\n", i + 1,
                  100000 + i / 100, modern ? 6 : 4, 1 + i % 3, 1 + i % 9, 255, modern ? "2014" : "1993");
    table += row;
  }
  return table;
}

// The table merik-keyprn prints against merik-sim started with `sim_args`.
std::string ListFromSimulator(std::vector<std::string> sim_args) {
  TempDir dir;
  sim_args.insert(sim_args.begin(), {"--unix", dir.path() + "/sim.sock"});
  Sim sim(sim_args);
  EXPECT_TRUE(sim.ready()) << sim.log();
  testsupport::WriteSettings(dir, "device = \"" + sim.address() + "\"\n");
  auto result = testsupport::Run({testsupport::Bin("merik-keyprn")}, dir.path());
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  return result.out;
}

TEST(KeyprnOutput, SynthesisedKeys) {
  for (int keys : {0, 1, 1000, 10000}) {
    const std::string got = ListFromSimulator({"--keys", std::to_string(keys)});
    const std::string want = SynthesisedTable(keys);
    EXPECT_EQ(got.size(), want.size()) << keys << " keys";
    // The first difference, not a whole megabyte of table, when they differ.
    size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
    EXPECT_EQ(at, want.size()) << keys << " keys: differs at byte " << at << ": "
                               << got.substr(at > 40 ? at - 40 : 0, 120);
  }
}

TEST(KeyprnOutput, OneKeyExactly) {
  EXPECT_EQ(ListFromSimulator({"--keys", "1"}),
            kHeader + "1       | 100000 | 6      | 1      | 1      | 255    | 2014-01-01 00:00:00 +0000 UTC |\n");
}

TEST(KeyprnOutput, ExampleKeyFile) {
  EXPECT_EQ(ListFromSimulator({testsupport::Source("examples/sim-keys.toml")}), kExampleTable);
}

// More distinct base dates than the listing keeps at hand, each coming back:
// every row still shows its own key's date. The first instant of 1970 and a
// date that does not read (the zero date-time) are told apart.
TEST(KeyprnOutput, ManyBaseDatesComingBack) {
  const struct {
    std::string bdt, text;
  } dates[] = {
      {"19930101T000000Z", "1993-01-01 00:00:00"}, {"20140101T000000Z", "2014-01-01 00:00:00"},
      {"20350101T000000Z", "2035-01-01 00:00:00"}, {"20000229T235959Z", "2000-02-29 23:59:59"},
      {"19930101T00000xZ", "0001-01-01 00:00:00"}, {"19700101T000000Z", "1970-01-01 00:00:00"},
  };
  std::string file = "[[slot]]\nid = \"1\"\n", want = kHeader;
  for (int i = 0; i < 18; ++i) {
    const auto& date = dates[(i * 5) % 6];  // every date three times, in a changing order
    file += "[[slot.key]]\nnumber = " + std::to_string(i + 1) + "\nBDT = \"" + date.bdt + "\"\n";
    char row[128];
    std::snprintf(row, sizeof row, "%-8d| 0      | 0      | 0      | 0      | 0      | %s +0000 UTC |\n", i + 1,
                  date.text.c_str());
    want += row;
  }
  TempDir keys;
  EXPECT_EQ(ListFromSimulator({keys.Write("keys.toml", file)}), want);
}

}  // namespace
