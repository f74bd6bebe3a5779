// Loading settings from a real ./etc directory in a temporary working directory.

#include "env/env.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "tests/testsupport.h"

namespace {

using Names = std::vector<std::string>;

// Runs env::Load with `dir` as the working directory.
class Settings : public ::testing::Test {
 protected:
  // A successful Load assigns every setting again, so values left in the env globals by an earlier
  // test or loop pass don't reach the next check.
  void Load() {
    testsupport::WorkingDir in(dir.path());
    env::Load();
  }
  testsupport::TempDir dir;
};

// With api_enable absent the list defaults to "API", so Remote still gets one entry; its fields
// stay empty because the file has no remote table.
TEST_F(Settings, OnlyDeviceGivesEveryDefault) {
  testsupport::WriteSettings(dir, "device = \"/dev/ttyUSB3\"\n");
  Load();
  EXPECT_EQ(env::Device, "/dev/ttyUSB3");
  EXPECT_EQ(env::APIEnable, Names{"API"});
  EXPECT_EQ(env::Simulator, "192.168.0.100:5100");
  EXPECT_EQ(env::SimulatorInit, "");
  EXPECT_FALSE(env::STSDebug);
  ASSERT_EQ(env::Remote.size(), 1u);
  const env::API& api = env::Remote.at("API");
  EXPECT_EQ(api.Name, "API");
  EXPECT_EQ(api.URL, "");
  EXPECT_EQ(api.Token, "");
  EXPECT_TRUE(api.Portals.empty());
  EXPECT_FALSE(api.Debug);
}

// GetString gives "" for an empty string as for a missing key, and SetValues then puts in the
// default.
TEST_F(Settings, EmptyDeviceFallsBackToTheUsbPort) {
  testsupport::WriteSettings(dir, "device = \"\"\nsimulator = \"\"\n");
  Load();
  EXPECT_EQ(env::Device, "/dev/ttyACM0");
  EXPECT_EQ(env::Simulator, "192.168.0.100:5100");
}

// Mixes letter case at the top level, in a table name and inside that table, since FindKey must
// fold case at each step of a dotted key.
TEST_F(Settings, KeysMatchWithoutRegardToCase) {
  testsupport::WriteSettings(dir, "DEVICE = \"/dev/ttyS1\"\nSts_Debug = true\n"
                                  "[Remote.API]\nURL = \"https://kmc.example\"\nPortals = [\"a\", \"b\"]\n");
  Load();
  EXPECT_EQ(env::Device, "/dev/ttyS1");
  EXPECT_TRUE(env::STSDebug);
  EXPECT_EQ(env::Remote.at("API").URL, "https://kmc.example");
  EXPECT_EQ(env::Remote.at("API").Portals, (Names{"a", "b"}));
}

TEST_F(Settings, BooleanConversions) {
  struct Case {
    std::string value;
    bool debug;
  };
  // Unquoted 1 is a TOML integer and gives false, while the string "1" gives true. "TRUE " fails
  // because the text is compared whole, trailing blank included.
  const Case cases[] = {
      {"true", true},  {"false", false},   {"\"true\"", true}, {"\"T\"", true},
      {"\"1\"", true}, {"\"yes\"", false}, {"1", false},       {"\"TRUE \"", false},
  };
  for (const auto& c : cases) {
    testsupport::WriteSettings(dir, "sts_debug = " + c.value + "\n");
    Load();
    EXPECT_EQ(env::STSDebug, c.debug) << c.value;
  }
}

TEST_F(Settings, ApiEnableListForms) {
  struct Case {
    std::string value;
    Names names;
  };
  const Case cases[] = {
      {"[]", {"API"}},  // an empty array counts as no list
      {"\"   \"", {}},  // blanks: an empty list, so no remote entries
      {"\"kmc  backup\"", {"kmc", "backup"}},
      {"[\"kmc\", 7]", {"kmc", "7"}},
      {"42", {"42"}},
      {"{ x = 1 }", {"API"}},  // a table gives no list
  };
  for (const auto& c : cases) {
    testsupport::WriteSettings(dir, "api_enable = " + c.value + "\n");
    Load();
    EXPECT_EQ(env::APIEnable, c.names) << c.value;
    // Remote is a map keyed by name, so its size is the number of distinct names: none for the
    // blanks, one for the default list.
    EXPECT_EQ(env::Remote.size(), std::set<std::string>(c.names.begin(), c.names.end()).size()) << c.value;
  }
}

TEST_F(Settings, TextConversions) {
  // ValueText turns the integer and the boolean into text; the array gives "", which lets the
  // default simulator in.
  testsupport::WriteSettings(dir, "device = 5100\nsimulator_init = true\nsimulator = [\"x\"]\n");
  Load();
  EXPECT_EQ(env::Device, "5100");
  EXPECT_EQ(env::SimulatorInit, "true");
  EXPECT_EQ(env::Simulator, "192.168.0.100:5100");  // a list reads as empty text
}

TEST_F(Settings, RemoteEntriesFollowApiEnable) {
  // The list says "Kmc" and the keys say "kmc": the lookup folds case, but the map key and Name
  // keep the list's spelling. The duplicate lands on the same entry, "p1 p2" splits at the blank,
  // and the text "t" reads as true.
  testsupport::WriteSettings(dir, "api_enable = [\"Kmc\", \"Kmc\"]\n"
                                  "remote.kmc.url = \"u\"\nremote.kmc.token = \"t\"\n"
                                  "remote.kmc.portals = \"p1 p2\"\nremote.kmc.debug = \"t\"\n");
  Load();
  ASSERT_EQ(env::Remote.size(), 1u);
  const env::API& kmc = env::Remote.at("Kmc");
  EXPECT_EQ(kmc.Name, "Kmc");
  EXPECT_EQ(kmc.URL, "u");
  EXPECT_EQ(kmc.Token, "t");
  EXPECT_EQ(kmc.Portals, (Names{"p1", "p2"}));
  EXPECT_TRUE(kmc.Debug);
}

TEST_F(Settings, FirstExtensionWinsAndIsReadAsToml) {
  // The json extension is tried before toml, and the TOML syntax inside shows that the extension
  // doesn't select a parser.
  dir.Write("etc/merik.json", "device = \"/from/json\"\n");
  dir.Write("etc/merik.toml", "device = \"/from/toml\"\n");
  Load();
  EXPECT_EQ(env::Device, "/from/json");

  testsupport::TempDir bare;
  bare.Write("etc/merik", "device = \"/from/bare\"\n");
  // IsFile rejects the directory, so the search goes on past merik.toml to the bare name, which is
  // tried last.
  std::filesystem::create_directories(bare.path() + "/etc/merik.toml");  // a directory is skipped
  {
    testsupport::WorkingDir in(bare.path());
    env::Load();
  }
  EXPECT_EQ(env::Device, "/from/bare");
}

// Failures end the program before it touches the module: run a real program.
TEST(SettingsFailure, MessagesAndExitStatus) {
  struct Case {
    std::string file, content, message;
  };
  testsupport::TempDir probe;
  // An empty file name means that no settings file is written. DIR stands for the temporary
  // directory, known only at run time, and is replaced below.
  const Case cases[] = {
      {"", "", "failed to read in the config file: Config File \"merik\" Not Found in \"[DIR/etc]\"\n"},
      {"etc/merik.toml", "device = \n", "failed to read in the config file: While parsing config: "},
  };
  for (const auto& c : cases) {
    testsupport::TempDir dir;
    if (!c.file.empty()) dir.Write(c.file, c.content);
    auto result = testsupport::Run({testsupport::Bin("merik-keyprn")}, dir.path());
    std::string expected = c.message;
    if (auto at = expected.find("DIR"); at != std::string::npos) expected.replace(at, 3, dir.path());
    std::string log = testsupport::StripLogTimes(result.err);
    EXPECT_EQ(result.status, 1);
    // Only the start is compared, because the parser's own wording and the position follow the
    // prefix in the second case.
    EXPECT_EQ(log.substr(0, expected.size()), expected);
    // The one newline is the one Load appends; ParseToml turns line breaks inside the parser's
    // message into blanks.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_EQ(result.out, "");
  }
}

// A working directory whose name does not print as itself shows escaped.
TEST(SettingsFailure, AnOddDirectoryNameIsShownEscaped) {
  testsupport::TempDir dir;
  const std::string odd = dir.path() + "/odd\x1b[2J";
  const std::string shown = dir.path() + "/odd\\x1b[2J";
  // The .keep file brings the etc directory into being, for this run and for the link made below,
  // without being a name the search tries.
  dir.Write("odd\x1b[2J/etc/.keep", "");
  auto missing = testsupport::Run({testsupport::Bin("merik-keyprn")}, odd);
  EXPECT_EQ(testsupport::StripLogTimes(missing.err),
            "failed to read in the config file: Config File \"merik\" Not Found in \"[" + shown + "/etc]\"\n");
  // The link leads to a character device, which IsFile accepts because it is no directory. Reading
  // it never reaches an end, so the limit of 1024 * 1024 = 1048576 bytes has to stop it.
  ASSERT_EQ(symlink("/dev/zero", (odd + "/etc/merik.toml").c_str()), 0);
  auto endless = testsupport::Run({testsupport::Bin("merik-keyprn")}, odd);
  EXPECT_EQ(testsupport::StripLogTimes(endless.err), "failed to read in the config file: read \"" + shown +
                                                         "/etc/merik.toml\": file is larger than 1048576 bytes\n");
  EXPECT_EQ(endless.status, 1);
}

TEST(SettingsFailure, ProgramsDirectoryIsNotSearched) {
  // Only ./etc under the working directory counts, not the program's own directory.
  testsupport::TempDir dir;
  // The directory is empty, so the message must name its etc even though the program itself lies
  // elsewhere.
  auto result = testsupport::Run({testsupport::Bin("merik-keyprn")}, dir.path());
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("Not Found in \"[" + dir.path() + "/etc]\""), std::string::npos) << result.err;
}

}  // namespace
