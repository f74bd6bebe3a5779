/*
 * Tests slot reading at two levels. The ParseSlot cases build a reply, run it through
 * sts6::ParseReply and check parseSlot alone. The SlotQueries cases connect to a scripted peer and
 * check the commands SlotKeys and ReadSlot send, and how failures are wrapped.
 */
#include "sts6/cmd/slot.h"

#include <gtest/gtest.h>

#include "tests/testsupport.h"

namespace {

using testsupport::Reply;

// The command is fixed at slot 1 whatever identifier a test gives parseSlot, which takes the
// identifier from its argument and not from the reply.
sts6::Response Parsed(const std::vector<std::string>& fields) {
  auto [reply, err] = sts6::ParseReply("SM?KQP1~", Reply("SM!KQ", 0, fields));
  EXPECT_FALSE(err) << err.Text();
  return reply;
}

TEST(ParseSlot, StateWordIsComparedWhole) {
  struct Case {
    std::string word;
    cmd::SlotState state;
  };
  // "PACTIVE" is pending because the state word has no type letter to strip; a trailing blank or
  // lower case also breaks the match.
  const Case cases[] = {
      {"PENDING", cmd::SlotState::pending}, {"LOADING", cmd::SlotState::loading}, {"ACTIVE", cmd::SlotState::active},
      {"active", cmd::SlotState::pending},  {"PACTIVE", cmd::SlotState::pending}, {"", cmd::SlotState::pending},
      {"ACTIVE ", cmd::SlotState::pending},
  };
  for (const auto& c : cases) {
    auto [slot, err] = cmd::parseSlot("1", Parsed({c.word, "PKMC", "N0", "N0", "N0", "N0"}));
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(slot.State, c.state) << c.word;
  }
}

TEST(ParseSlot, KeyNumbersFromTheSeventhFieldOn) {
  // Fields 3 to 6 are skipped even when they look like numbers, so N3 and N4 do not appear.
  // Numbers that do not read stay in the list as 0, which keeps the positions; too large a one
  // becomes 2147483647.
  auto [slot, err] = cmd::parseSlot(
      "s~1", Parsed({"ACTIVE", "PKMC 1", "Px", "Py", "N3", "N4", "N5", "N", "Nx", "N-7", "N99999999999", "N+8"}));
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(slot.ID, "s~1");
  EXPECT_EQ(slot.Kmc, "KMC 1");
  EXPECT_EQ(slot.Keys, (std::vector<int32_t>{5, 0, 0, -7, 2147483647, 8}));
}

TEST(ParseSlot, SixFieldsHoldNoKeys) {
  auto [slot, err] = cmd::parseSlot("2", Parsed({"LOADING", "P", "", "", "", ""}));
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(slot.State, cmd::SlotState::loading);
  EXPECT_EQ(slot.Kmc, "");
  EXPECT_TRUE(slot.Keys.empty());
}

TEST(ParseSlot, FewerThanSixFieldsIsAnError) {
  for (size_t n : {0, 1, 5}) {
    std::vector<std::string> fields(n, "N1");
    auto [slot, err] = cmd::parseSlot("1", Parsed(fields));
    ASSERT_TRUE(err) << n;
    EXPECT_EQ(
        err.Text().rfind("slot reply has " + std::to_string(n) + " fields, expected at least 6: sts6.Response{", 0), 0u)
        << err.Text();
    EXPECT_TRUE(slot.ID.empty());
  }
}

// The queries against a scripted module on a Unix socket: commands and error wrapping.
class SlotQueries : public ::testing::Test {
 protected:
  void Connect(testsupport::Peer& peer) { sts6::Connect(peer.device()); }
  // The connection is shared by the whole process, so it is closed before the next test connects
  // to its own peer.
  void TearDown() override { sts6::Close(); }
};

TEST_F(SlotQueries, ListsSlotsAndFiltersTheIdentifierInTheCommandOnly) {
  testsupport::Peer peer(
      testsupport::Peer::Kind::Unix,
      testsupport::Table({{"SM?GL", {"P1", "Pa\tb"}}, {"SM?KQPab~", {"ACTIVE", "PK", "", "", "", "", "N9"}}}, true));
  Connect(peer);
  auto [ids, err] = cmd::SlotKeys();
  ASSERT_FALSE(err) << err.Text();
  ASSERT_EQ(ids, (std::vector<std::string>{"1", "a\tb"}));
  // The tab and the "~" are dropped from the command, where "~" ends the field, but the returned
  // ID keeps both.
  auto [slot, slot_err] = cmd::ReadSlot("a\tb~");
  ASSERT_FALSE(slot_err) << slot_err.Text();
  EXPECT_EQ(slot.ID, "a\tb~");
  EXPECT_EQ(slot.Keys, std::vector<int32_t>{9});
  EXPECT_EQ(peer.commands(), (std::vector<std::string>{"SM?GL", "SM?KQPab~"}));
}

TEST_F(SlotQueries, EmptyListAndWrappedFailures) {
  testsupport::Peer peer(testsupport::Peer::Kind::Unix,
                         testsupport::Table({{"SM?GL", {}}, {"SM?KQP1~", {"ACTIVE"}}}, true));
  Connect(peer);
  auto [ids, err] = cmd::SlotKeys();
  ASSERT_FALSE(err) << err.Text();
  EXPECT_TRUE(ids.empty());

  // The query itself succeeds here and parsing fails; both kinds of failure get the same prefix.
  auto [short_slot, short_err] = cmd::ReadSlot("1");
  EXPECT_EQ(short_err.Text().rfind("failed to query KEK slot: slot reply has 1 fields", 0), 0u) << short_err.Text();

  auto [slot, status_err] = cmd::ReadSlot("2");  // unknown to the module: status 30
  EXPECT_EQ(status_err.Text().rfind("failed to query KEK slot: sts6: sts6.Response{ID:\"SM!KQ\", Status:30", 0), 0u)
      << status_err.Text();
}

}  // namespace
