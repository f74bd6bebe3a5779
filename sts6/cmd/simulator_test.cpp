/*
 * Tests the simulator key file reader through simulatorInit, so each case is written to a real
 * file in a temporary directory and parseKeyFile is reached only by that path. Content that parses
 * is compared record by record. Lines that cannot belong and files that cannot be opened end the
 * process, so those cases run under EXPECT_EXIT, which checks the exit status and the text on
 * standard error in a child process.
 */
#include "sts6/cmd/simulator.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/testsupport.h"

namespace {

// Only for content that parses: a bad line would end the test program itself. The file has been
// read completely by the time the directory object goes out of scope.
std::vector<api::Key> Read(std::string_view content) {
  testsupport::TempDir dir;
  return cmd::simulatorInit(dir.Write("keys.ini", content));
}

// The second section ends its lines with CR LF and puts blanks and tabs around values, to show
// that values are trimmed and names are not.
TEST(SimulatorInit, ReadsSectionsAndAttributes) {
  const auto keys = Read("[VKEY 01]\n"
                         "KEN=255\n"
                         "KRN=1\n"
                         "SGC=123456\n"
                         "DKGA=02\n"
                         "TYPE=VUDK\n"
                         "BASEDATE=1993\n"
                         "[VKEY 02]\r\n"
                         "SGC = 1234567 \r\n"
                         "DKGA=04\r\n"
                         "TYPE=VCDK\r\n"
                         "BASEDATE=\t2014\r\n");
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].KeyID, 1);
  EXPECT_EQ(keys[0].Expiry, 255);
  EXPECT_EQ(keys[0].Revision, 1);
  EXPECT_EQ(keys[0].SGC, 123456);
  EXPECT_EQ(keys[0].Version, api::Version::V4);
  EXPECT_EQ(keys[0].Type, 2);
  EXPECT_EQ(api::DateTimeText(keys[0].BaseDate), "1993-01-01 00:00:00 +0000 UTC");
  EXPECT_EQ(keys[1].KeyID, 2);
  EXPECT_EQ(keys[1].SGC, 0);  // "SGC " is not the name SGC
  EXPECT_EQ(keys[1].Version, api::Version::V6);
  EXPECT_EQ(keys[1].Type, 3);
  EXPECT_EQ(api::DateTimeText(keys[1].BaseDate), "2014-01-01 00:00:00 +0000 UTC");
}

TEST(SimulatorInit, FileShapes) {
  struct Case {
    std::string name, content;
    std::vector<int32_t> ids;
  };
  // The key number is the two bytes at offsets 6 and 7, whatever surrounds them. "[VKEY 7]" yields
  // "7]", which does not read and gives 0; "[slot 123]" yields "12"; "[VKEY1]" with CR LF is long
  // enough, but yields "]" and a carriage return, so 0. Before the first section "KEN =1" is
  // passed over, because "KEN " with its blank is not a recognised name.
  const Case cases[] = {
      {"empty file", "", {}},
      {"one bare section", "[VKEY 07]\n", {7}},
      {"digit and bracket", "[VKEY 7]\n", {0}},
      {"sign", "[VKEY -3]\n", {-3}},
      {"eight bytes with CR LF", "[VKEY1]\r\n", {0}},
      {"bytes after offset 7 unread", "[slot 123]\n", {12}},
      {"repeated number", "[VKEY 04]\n[VKEY 04]\n", {4, 4}},
      {"final section without line feed", "[VKEY 01]\n[VKEY 02]", {1}},
      {"unrecognised names before the first section", "version=3\nKEN =1\n[VKEY 01]\n", {1}},
      {"blank and comment lines", "\n; keys\n[VKEY 01]\n\r\n# note\n  \n[VKEY 02]\n", {1, 2}},
  };
  for (const auto& c : cases) {
    std::vector<int32_t> ids;
    for (const auto& key : Read(c.content)) ids.push_back(key.KeyID);
    EXPECT_EQ(ids, c.ids) << c.name;
  }
}

TEST(SimulatorInit, ValueRules) {
  struct Case {
    std::string line;
    int32_t ken, version, type;
    std::string base_date;
  };
  // The text an unset date prints as. The year 0001 prints the same, so this table cannot tell the
  // two apart; BaseDateYearOneIsSetButPrintsLikeZero does.
  const std::string zero = "0001-01-01 00:00:00 +0000 UTC";
  // Each line is placed in a section of its own, and fields it does not name must keep their
  // defaults. For "KEN=12=3" the text after the first "=" is "12=3", cut at the next "=" to "12".
  // "+993" has four characters but is no year, since all four must be digits.
  const Case cases[] = {
      {"KEN= 5 \n", 5, 0, 0, zero},
      {"KEN =5\n", 0, 0, 0, zero},  // the name is not trimmed
      {"ken=5\n", 0, 0, 0, zero},
      {"KEN=12=3\n", 12, 0, 0, zero},  // the value ends at the second "="
      {"KEN=+99999999999\n", 2147483647, 0, 0, zero},
      {"KEN=5x\n", 0, 0, 0, zero},
      {"KEN=5", 0, 0, 0, zero},  // a final line without line feed is lost
      {"DKGA=04\n", 0, 6, 0, zero},
      {"DKGA=4\n", 0, 4, 0, zero},
      {"DKGA=\n", 0, 4, 0, zero},
      {"TYPE=VDDK\n", 0, 0, 1, zero},
      {"TYPE=vudk\n", 0, 0, 0, zero},
      {"TYPE=VXDK\n", 0, 0, 0, zero},
      {"BASEDATE=0001\n", 0, 0, 0, zero},
      {"BASEDATE=93\n", 0, 0, 0, zero},
      {"BASEDATE=1993-01-01\n", 0, 0, 0, zero},
      {"BASEDATE=+993\n", 0, 0, 0, zero},
      {"BASEDATE= 2020\r\n", 0, 0, 0, "2020-01-01 00:00:00 +0000 UTC"},
      // Only blanks, tabs, carriage returns and line feeds are trimmed.
      {"DKGA=\t04 \r\n", 0, 6, 0, zero},
      {"DKGA=\v04\f\n", 0, 4, 0, zero},
      {"KEN=\f5\n", 0, 0, 0, zero},
      {"KEN=5\v\n", 0, 0, 0, zero},
      {"TYPE=VDDK\f\n", 0, 0, 0, zero},
      {"BASEDATE=\v2020\n", 0, 0, 0, zero},
  };
  for (const auto& c : cases) {
    const auto keys = Read("[VKEY 09]\n" + c.line);
    ASSERT_EQ(keys.size(), 1u) << c.line;
    EXPECT_EQ(keys[0].KeyID, 9);
    EXPECT_EQ(keys[0].Expiry, c.ken) << c.line;
    // As integers the versions are 0 when unset, 4 for V4 and 6 for V6.
    EXPECT_EQ(static_cast<int32_t>(keys[0].Version), c.version) << c.line;
    EXPECT_EQ(keys[0].Type, c.type) << c.line;
    EXPECT_EQ(api::DateTimeText(keys[0].BaseDate), c.base_date) << c.line;
  }
}

// A section line stores the open record and starts a fresh one; the last record is stored after
// the loop, at the end of the text. Key 2 therefore appears although no section follows it.
TEST(SimulatorInit, LaterLineWinsWithinASection) {
  const auto keys = Read("[VKEY 01]\nKRN=1\nKRN=2\n[VKEY 02]\nKRN=3\n");
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].Revision, 2);
  EXPECT_EQ(keys[1].Revision, 3);
}

TEST(SimulatorInit, BaseDateYearOneIsSetButPrintsLikeZero) {
  const auto keys = Read("[VKEY 01]\nBASEDATE=0001\n");
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_TRUE(keys[0].BaseDate.has_value());
}

using SimulatorInitDeath = ::testing::Test;

// The third argument of EXPECT_EXIT is a regular expression, so the brackets are escaped. The
// quoted form feed appears as a backslash and "f", and needs four backslashes in the source to
// match one. "[VKEY]" counts 7 bytes with its line feed, one short of the 8 a section line needs.
TEST(SimulatorInitDeath, LinesThatCannotBelongStopWithFileAndLine) {
  struct Case {
    std::string content, message;
  };
  const Case cases[] = {
      {"[VKEY 01]\nKEN 5\n", "line 2: line without \"=\": \"KEN 5\""},
      {"[VKEY 01]\n\f\n", "line 2: line without \"=\": \"\\\\f\""},  // a form feed is no blank
      {"KEN=5\n[VKEY 01]\n", "line 1: attribute before the first section line: \"KEN=5\""},
      {"[VKEY 01]\n[k1]\n", "line 2: section line too short to hold a key number: \"\\[k1\\]\""},
      {"[VKEY 01]\n[VKEY]\n", "line 2: section line too short to hold a key number: \"\\[VKEY\\]\""},
  };
  for (const auto& c : cases) {
    testsupport::TempDir dir;
    const std::string path = dir.Write("keys.ini", c.content);
    EXPECT_EXIT(cmd::simulatorInit(path), ::testing::ExitedWithCode(1),
                "failed to read key file " + path + ": " + c.message);
  }
}

TEST(SimulatorInitDeath, FileThatCannotBeOpenedForWriting) {
  testsupport::TempDir dir;
  // The content is valid, so only the failure to open can end the process.
  const std::string path = dir.Write("keys.ini", "[VKEY 01]\n");
  EXPECT_EXIT(cmd::simulatorInit(dir.path() + "/missing.ini"), ::testing::ExitedWithCode(1),
              "failed to read key file open " + dir.path() + "/missing.ini: No such file or directory");
  // A directory can be opened for reading but not for writing, so this message depends on the file
  // being opened with O_RDWR.
  EXPECT_EXIT(cmd::simulatorInit(dir.path()), ::testing::ExitedWithCode(1),
              "failed to read key file open " + dir.path() + ": Is a directory");
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  // Root ignores file modes; a read-only kernel file refuses writing to everyone.
  std::string readonly = access(path.c_str(), W_OK) == 0 ? "/sys/kernel/notes" : path;
  // The substitute file may be absent or unreadable on some systems; then the expected "Permission
  // denied" could have another cause or not appear, so the test is skipped.
  if (access(readonly.c_str(), R_OK) != 0) GTEST_SKIP() << "no read-only file to try";
  EXPECT_EXIT(cmd::simulatorInit(readonly), ::testing::ExitedWithCode(1),
              "failed to read key file open " + readonly + ": Permission denied");
}

}  // namespace
