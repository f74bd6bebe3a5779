// End-to-end runs of merik-keyprn against a scripted module on each transport,
// and against simulator key files.

#include <gtest/gtest.h>

#include "tests/testsupport.h"

namespace {

using testsupport::Peer;
using testsupport::Reply;
using testsupport::TempDir;
using Replies = std::vector<std::pair<std::string, std::vector<std::string>>>;

// Runs the real merik-keyprn against a scripted peer and checks its exit status, both output
// streams and the commands the peer received. A test pairs commands with reply fields, Module
// turns the pairs into the peer's answers, and Workdir writes the settings that name the peer and
// runs the program beside them. The peer has to exist before the Workdir, because its device name
// goes into the settings. Later tests name a key file as well and expect the peer to stay unasked.
const std::string kTwoKeyTable =
    "Number  |SGC     |Version |Type    |KRN     |KEN     |BaseDate                       |\n"
    "1       | 123456 | 4      | 2      | 1      | 255    | 1993-01-01 00:00:00 +0000 UTC |\n"
    "2       | 1234567 | 6      | 3      | 2      | 255    | 2014-01-01 00:00:00 +0000 UTC |\n";

// The walk behind kTwoKeyTable. Key numbers start at the seventh field of a slot reply, so N1 and
// N2 are keys and the four N0 before them are not. DKG02 shows as version 4, DKG04 as 6. Key 2 has
// its attributes in another order, ends in empty ones and adds a further field, none of which may
// change its row.
const Replies kTwoKeys = {
    {"SM?GL", {"P1"}},
    {"SM?KQP1~", {"ACTIVE", "PKMC1", "N0", "N0", "N0", "N0", "N1", "N2"}},
    {"SM?GAN1~", {"PSGC123456;DKG02;KTC2;KRN1;KEN255;BDT19930101T000000Z;KSLKMC1;ACT20240101T000000Z"}},
    {"SM?GAN2~", {"PKTC3;KRN2;KEN255;SGC1234567;DKG04;BDT20140101T000000Z;;", "Pmore"}},
};

// A working directory whose settings name the module and, optionally, a simulator key file.
struct Workdir {
  TempDir dir;
  // Values go between the TOML quotes as given, so an escape written by the caller is decoded by
  // the program, which PathHoldingANulNamesNoFile relies on. An empty simulator_init leaves the
  // setting out and the keys come from the module.
  Workdir(const std::string& device, const std::string& simulator_init = "") {
    std::string toml = "device = \"" + device + "\"\n";
    if (!simulator_init.empty()) toml += "simulator_init = \"" + simulator_init + "\"\n";
    testsupport::WriteSettings(dir, toml);
  }
  testsupport::Result Keyprn() const { return testsupport::Run({testsupport::Bin("merik-keyprn")}, dir.path()); }
};

// Unix and TCP peers use the network framing and a pseudo-terminal does not, so the flag has to
// follow the peer's kind.
Peer::Answer Module(Peer::Kind kind, Replies replies) {
  return testsupport::Table(std::move(replies), kind != Peer::Kind::Pty);
}

class Transports : public ::testing::TestWithParam<Peer::Kind> {};

TEST_P(Transports, ListsTheTwoKeyExample) {
  Peer peer(GetParam(), Module(GetParam(), kTwoKeys));
  Workdir work(peer.device());
  auto result = work.Keyprn();
  EXPECT_EQ(result.status, 0) << result.err;
  // SGC 1234567 has seven digits in a column padded to six, so row 2 is one byte longer than row
  // 1: a wide value is shown whole and pushes the rest right.
  EXPECT_EQ(result.out, kTwoKeyTable);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(peer.commands(), (std::vector<std::string>{"SM?GL", "SM?KQP1~", "SM?GAN1~", "SM?GAN2~"}));
}

// Rows wait until the walk has ended: key 1 was read well, yet the refusal of key 2 leaves
// standard output empty.
TEST_P(Transports, ModuleFailingMidWalkPanicsWithStatus2) {
  Replies replies = kTwoKeys;
  replies.pop_back();  // the module refuses key 2 with status 30
  Peer peer(GetParam(), Module(GetParam(), replies));
  Workdir work(peer.device());
  auto result = work.Keyprn();
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, "");
  // Reply adds the closing check digits, so the expected text need not spell them out.
  std::string refusal = Reply("SM!GA", 30, {});
  refusal.pop_back();  // the carriage return, quoted as \r below
  EXPECT_EQ(result.err, "panic: failed to query vending key's attributes: sts6: sts6.Response{ID:\"SM!GA\", Status:30, "
                        "Send:\"SM?GAN2~\", Recv:\"" +
                            refusal + "\\r\", Body:[]string{}}\n");
  EXPECT_EQ(peer.commands(), (std::vector<std::string>{"SM?GL", "SM?KQP1~", "SM?GAN1~", "SM?GAN2~"}));
}

INSTANTIATE_TEST_SUITE_P(Keyprn, Transports, ::testing::Values(Peer::Kind::Unix, Peer::Kind::Tcp, Peer::Kind::Pty),
                         [](const auto& info) {
                           // The returned text ends the test's name, as in
                           // Keyprn/Transports.ListsTheTwoKeyExample/Tcp, and has to differ for
                           // each parameter.
                           switch (info.param) {
                             case Peer::Kind::Unix: return "Unix";
                             case Peer::Kind::Tcp: return "Tcp";
                             default: return "Pty";
                           }
                         });

TEST(Keyprn, WalksSlotsInReplyOrderAndKeysUnsorted) {
  // ACTIVE, PENDING and LOADING slots are walked alike. The reply for PA stops at six fields and
  // so lists no keys, while slot 7 lists 30 before -4 and the rows keep that order.
  Peer peer(
      Peer::Kind::Unix,
      Module(Peer::Kind::Unix, {
                                   {"SM?GL", {"P7", "PA", "PB"}},
                                   {"SM?KQP7~", {"ACTIVE", "PK", "", "", "", "", "N30", "N-4"}},
                                   {"SM?KQPA~", {"PENDING", "PK", "", "", "", ""}},
                                   {"SM?KQPB~", {"LOADING", "PK", "", "", "", "", "N12345678"}},
                                   {"SM?GAN30~", {"PKRN1;KEN2;SGC3;X;Y"}},
                                   {"SM?GAN-4~", {"PKEN-1234567;;"}},  // a negative expiry wider than 8 with its blanks
                                   {"SM?GAN12345678~", {"PDKG04;KTC1;;"}},  // an eight-digit key number
                               }));
  Workdir work(peer.device());
  auto result = work.Keyprn();
  EXPECT_EQ(result.status, 0) << result.err;
  // The number column pads to seven and adds a blank, so 30 takes eight bytes before the bar and
  // 12345678 takes nine. Absent attributes print as 0, an absent date as 0001-01-01, and X and Y
  // leave no trace.
  EXPECT_EQ(result.out, "Number  |SGC     |Version |Type    |KRN     |KEN     |BaseDate                       |\n"
                        "30      | 3      | 0      | 0      | 1      | 2      | 0001-01-01 00:00:00 +0000 UTC |\n"
                        "-4      | 0      | 0      | 0      | 0      | -1234567 | 0001-01-01 00:00:00 +0000 UTC |\n"
                        "12345678 | 0      | 6      | 1      | 0      | 0      | 0001-01-01 00:00:00 +0000 UTC |\n");
  // Depth first: the keys of slot 7 are asked for before the next slot is.
  EXPECT_EQ(peer.commands(), (std::vector<std::string>{"SM?GL", "SM?KQP7~", "SM?GAN30~", "SM?GAN-4~", "SM?KQPA~",
                                                       "SM?KQPB~", "SM?GAN12345678~"}));
}

// Without keys even the header line is left out, and the run still succeeds.
TEST(Keyprn, NoKeysPrintsNothing) {
  struct Case {
    std::string name;
    Replies replies;
    std::vector<std::string> commands;
  };
  // Both slots answer with exactly six fields, the least a slot reply may have, so they are valid
  // but empty.
  const Case cases[] = {
      {"no slots", {{"SM?GL", {}}}, {"SM?GL"}},
      {"slots without keys",
       {{"SM?GL", {"P1", "P2"}},
        {"SM?KQP1~", {"ACTIVE", "P", "", "", "", ""}},
        {"SM?KQP2~", {"PENDING", "P", "", "", "", ""}}},
       {"SM?GL", "SM?KQP1~", "SM?KQP2~"}},
  };
  for (const auto& c : cases) {
    Peer peer(Peer::Kind::Unix, Module(Peer::Kind::Unix, c.replies));
    Workdir work(peer.device());
    auto result = work.Keyprn();
    EXPECT_EQ(result.status, 0) << c.name << ": " << result.err;
    EXPECT_EQ(result.out, "") << c.name;
    EXPECT_EQ(result.err, "") << c.name;
    EXPECT_EQ(peer.commands(), c.commands) << c.name;
  }
}

// Each case breaks a step of the walk, and the count shows where it must stop. In "attribute list
// without separator" the slot lists N1 and N2, but the count is 3 (slot list, slot, key 1), so key
// 2 is not asked for.
TEST(Keyprn, MalformedRepliesPanicWithTheirQueryContext) {
  struct Case {
    std::string name;
    Replies replies;
    std::string panic;
    size_t commands;
  };
  const Case cases[] = {
      {"slot list refused", {}, "panic: failed to query all KEK slots: sts6: sts6.Response{ID:\"SM!GL\", Status:30", 1},
      {"slot reply too short",
       {{"SM?GL", {"P1"}}, {"SM?KQP1~", {"ACTIVE", "PK"}}},
       "panic: failed to query KEK slot: slot reply has 2 fields, expected at least 6: sts6.Response{",
       2},
      {"attribute list without separator",
       {{"SM?GL", {"P1"}}, {"SM?KQP1~", {"ACTIVE", "PK", "", "", "", "", "N1", "N2"}}, {"SM?GAN1~", {"PKRN1"}}},
       "panic: failed to query vending key's attributes: attribute list without \";\": sts6.Response{",
       3},
      {"no attribute list",
       {{"SM?GL", {"P1"}}, {"SM?KQP1~", {"ACTIVE", "PK", "", "", "", "", "N1"}}, {"SM?GAN1~", {}}},
       "panic: failed to query vending key's attributes: reply carries no attribute list: sts6.Response{",
       3},
  };
  for (const auto& c : cases) {
    Peer peer(Peer::Kind::Unix, Module(Peer::Kind::Unix, c.replies));
    Workdir work(peer.device());
    auto result = work.Keyprn();
    EXPECT_EQ(result.status, 2) << c.name;
    EXPECT_EQ(result.out, "") << c.name;
    // rfind from position 0 is a starts-with test; the tail, which quotes the reply, is not
    // compared.
    EXPECT_EQ(result.err.rfind(c.panic, 0), 0u) << c.name << ": " << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << c.name << ": " << result.err;
    EXPECT_EQ(peer.commands().size(), c.commands) << c.name;
  }
}

TEST(Keyprn, TextTheModuleSendsStaysOnOneLine) {
  // Line and paragraph separators, a no-break space and format characters show escaped.
  const std::string field = "P\xE2\x80\xA8\xE2\x80\xA9\xC2\xA0\xE2\x80\x8B\xEF\xBB\xBF";
  // Two fields are too few for a slot reply, so the run panics and prints the reply's body, which
  // is how the odd text reaches standard error.
  Peer peer(Peer::Kind::Unix, Module(Peer::Kind::Unix, {{"SM?GL", {"P1"}}, {"SM?KQP1~", {"ACTIVE", field}}}));
  Workdir work(peer.device());
  auto result = work.Keyprn();
  EXPECT_EQ(result.status, 2);
  EXPECT_NE(result.err.find(R"(Body:[]string{"ACTIVE", "P\u2028\u2029\u00a0\u200b\ufeff"})"), std::string::npos)
      << result.err;
  // U+2028, U+2029 and U+200B all begin with E2 80 in UTF-8, so one search rules out a raw copy of
  // the three.
  EXPECT_EQ(result.err.find("\xE2\x80"), std::string::npos) << result.err;
}

TEST(Keyprn, FailedWriteToStandardOutputIsReportedWithStatus1) {
  Peer peer(Peer::Kind::Unix, Module(Peer::Kind::Unix, kTwoKeys));
  Workdir work(peer.device());
  // /dev/full opens normally but fails writes for lack of space. The shell execs the program,
  // passed as $0, so the status is the program's own.
  auto result =
      testsupport::Run({"/bin/sh", "-c", "exec \"$0\" >/dev/full", testsupport::Bin("merik-keyprn")}, work.dir.path());
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(testsupport::StripLogTimes(result.err), "failed to write the key table: write: No space left on device\n");
  // The first row's flush failed: the walk was done, the second row never tried.
  EXPECT_EQ(peer.commands().size(), 4u);
}

// --- Simulator key files ---

TEST(KeyprnSimulator, ListsTheFileWithoutAskingTheModule) {
  // The peer could answer the two-key walk, so the empty command list at the end proves that the
  // rows came from the file. The file states the same keys in its own terms: DKGA=02 shows as
  // version 4, TYPE=VUDK as 2, VCDK as 3 and BASEDATE=1993 as the first of January. Carriage
  // returns and the blank after "SGC=" do no harm.
  Peer peer(Peer::Kind::Unix, Module(Peer::Kind::Unix, kTwoKeys));
  Workdir work(peer.device(), "keys.ini");
  work.dir.Write("keys.ini",
                 "; two keys\n"
                 "[VKEY 01]\n"
                 "SGC=123456\nDKGA=02\nTYPE=VUDK\nKRN=1\nKEN=255\nBASEDATE=1993\n"
                 "[VKEY 02]\r\n"
                 "SGC= 1234567\r\nDKGA=04\r\nTYPE=VCDK\r\nKRN=2\r\nKEN=255\r\nBASEDATE=2014\r\n"
                 "[VKEY 03]\n"
                 "KEN=-5\n"
                 "[VKEY 04]\n"
                 "KEN=lost");  // a final line without line feed is not read
  auto result = work.Keyprn();
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, kTwoKeyTable +
                            "3       | 0      | 0      | 0      | 0      | -5     | 0001-01-01 00:00:00 +0000 UTC |\n"
                            "4       | 0      | 0      | 0      | 0      | 0      | 0001-01-01 00:00:00 +0000 UTC |\n");
  EXPECT_TRUE(peer.commands().empty());
}

TEST(KeyprnSimulator, EmptyFilePrintsNothing) {
  Peer peer(Peer::Kind::Unix, Module(Peer::Kind::Unix, {}));
  Workdir work(peer.device(), "keys.ini");
  work.dir.Write("keys.ini", "");
  auto result = work.Keyprn();
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_TRUE(peer.commands().empty());
}

TEST(KeyprnSimulator, FilesThatCannotBeReadEndWithStatus1) {
  Peer peer(Peer::Kind::Unix, Module(Peer::Kind::Unix, {}));
  struct Case {
    std::string name, content, message;
  };
  const Case cases[] = {
      {"missing", "", "failed to read key file open keys.ini: No such file or directory\n"},
      {"line without =", "[VKEY 01]\nKEN 5\n",
       "failed to read key file keys.ini: line 2: line without \"=\": \"KEN 5\"\n"},
      {"attribute before the first section", "KRN=1\n[VKEY 01]\n",
       "failed to read key file keys.ini: line 1: attribute before the first section line: \"KRN=1\"\n"},
      {"short section line", "[VKEY 01]\nKEN=1\n[K7]\n",
       "failed to read key file keys.ini: line 3: section line too short to hold a key number: \"[K7]\"\n"},
  };
  for (const auto& c : cases) {
    Workdir work(peer.device(), "keys.ini");
    // Written out, the empty content would be a valid file without keys.
    if (c.name != "missing") work.dir.Write("keys.ini", c.content);
    auto result = work.Keyprn();
    EXPECT_EQ(result.status, 1) << c.name;
    EXPECT_EQ(result.out, "") << c.name;
    EXPECT_EQ(testsupport::StripLogTimes(result.err), c.message) << c.name;
  }
  EXPECT_TRUE(peer.commands().empty());
}

// Handling the path as a C string would stop at the NUL, open keys.ini and list key 1. The whole
// path has to be refused, and the message shows the NUL as \x00.
TEST(KeyprnSimulator, PathHoldingANulNamesNoFile) {
  // The settings escape \u0000 puts a NUL in the path; the part before it names a good key file.
  Peer peer(Peer::Kind::Unix, Module(Peer::Kind::Unix, {}));
  Workdir work(peer.device(), "keys.ini\\u0000junk");
  work.dir.Write("keys.ini", "[VKEY 01]\nSGC=1\n");
  auto result = work.Keyprn();
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(testsupport::StripLogTimes(result.err),
            "failed to read key file open \"keys.ini\\x00junk\": Invalid argument\n");
}

// Module and key file are both absent and the error names the module, so the program connects
// first even when a file supplies the keys. That is why the other key file tests start a peer.
TEST(KeyprnSimulator, MissingModuleEndsInConnectBeforeTheFileIsRead) {
  TempDir dir;
  Workdir work(dir.path() + "/no-module", "missing.ini");
  auto result = work.Keyprn();
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(testsupport::StripLogTimes(result.err),
            "expected serial device or unix domain socket " + dir.path() + "/no-module\n");
}

}  // namespace
