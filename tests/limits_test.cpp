// Every input the programs read has a size limit that no real input comes
// near: an endless or huge input ends with one line and status 1, never in
// memory exhaustion or an abort (and never while the module waits).

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "tests/testsupport.h"

namespace {

using testsupport::Peer;
using testsupport::StripLogTimes;
using testsupport::TempDir;

constexpr size_t kMiB = 1024 * 1024;

testsupport::Result RunIn(const TempDir& dir, const std::string& program, const std::vector<std::string>& args = {}) {
  std::vector<std::string> argv = {testsupport::Bin(program)};
  argv.insert(argv.end(), args.begin(), args.end());
  return testsupport::Run(argv, dir.path());
}

TEST(Limits, SettingsFile) {
  Peer peer(Peer::Kind::Unix, testsupport::Table({{"SM?GL", {}}}, true));
  const std::string device = "device = \"" + peer.device() + "\"\n";
  struct Case {
    std::string name;
    std::string content;
    bool zero;
    bool reads;
  };
  const Case cases[] = {
      {"at the limit", device + std::string(kMiB - device.size() - 1, '#') + "\n", false, true},
      {"one byte over", device + std::string(kMiB - device.size(), '#') + "\n", false, false},
      {"endless", "", true, false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::string path = dir.path() + "/etc/merik.toml";
    if (c.zero) {
      dir.Write("etc/.keep", "");
      ASSERT_EQ(symlink("/dev/zero", path.c_str()), 0);
    } else {
      testsupport::WriteSettings(dir, c.content);
    }
    auto result = RunIn(dir, "merik-keyprn");
    if (c.reads) {
      EXPECT_EQ(result.status, 0) << c.name << ": " << result.err;
      continue;
    }
    EXPECT_EQ(result.status, 1) << c.name;
    EXPECT_EQ(StripLogTimes(result.err),
              "failed to read in the config file: read " + path + ": file is larger than 1048576 bytes\n")
        << c.name;
  }
}

TEST(Limits, PublicKeyFile) {
  Peer peer(Peer::Kind::Unix, testsupport::Table({}, true));
  TempDir dir;
  testsupport::WriteSettings(dir, "device = \"" + peer.device() + "\"\n");
  const std::string huge = dir.Write("huge.pub", std::string(kMiB + 1, '\n'));
  for (const std::string& file : {std::string("/dev/zero"), huge}) {
    auto result = RunIn(dir, "merik-keyreq", {file});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(StripLogTimes(result.err),
              "can't read public key file \"" + file + "\": file is larger than 1048576 bytes\n");
  }
  EXPECT_TRUE(peer.commands().empty()) << "nothing is sent";
}

TEST(Limits, SimulatorKeyFile) {
  Peer peer(Peer::Kind::Unix, testsupport::Table({}, true));
  TempDir dir;
  testsupport::WriteSettings(dir, "device = \"" + peer.device() + "\"\nsimulator_init = \"/dev/zero\"\n");
  auto result = RunIn(dir, "merik-keyprn");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(StripLogTimes(result.err), "failed to read key file /dev/zero: file is larger than 16777216 bytes\n");
}

// A serial reply past the longest one stops the run while its tail is still on
// the way, the reply still owed in the line's mark; the next run puts the line
// back in step (its own query answered after the tail, or glued to a tail that
// never ends) and reads its own replies.
TEST(Limits, SerialReplyWithoutEnd) {
  struct Case {
    std::string name;
    std::string tail;  // after the 70000 bytes
  };
  const Case cases[] = {
      {"ended by a carriage return", "\r"},
      {"never ended", ""},
  };
  for (const Case& c : cases) {
    auto answered = std::make_shared<int>(0);
    Peer peer(Peer::Kind::Pty, [&c, answered](const std::string& command) {
      if ((*answered)++ == 0) return std::string(70000, 'A') + c.tail;
      return testsupport::Table({{"SM?GL", {}}}, false)(command);
    });
    TempDir dir;
    testsupport::WriteSettings(dir, "device = \"" + peer.device() + "\"\n");
    auto result = RunIn(dir, "merik-keyprn");
    EXPECT_EQ(result.status, 1) << c.name;
    EXPECT_EQ(StripLogTimes(result.err), "recv error no carriage return in the first 65529 bytes of a reply\n");
    auto next = RunIn(dir, "merik-keyprn");
    EXPECT_EQ(next.status, 0) << c.name << ": " << next.err;
    const std::string said = StripLogTimes(next.err);
    EXPECT_TRUE(said.starts_with("an earlier run left the module's line owing a reply to SM?GL: reading on until the "
                                 "answer to SM?GA before the first command\n"))
        << c.name << ": " << said;
    EXPECT_EQ(peer.commands(), (std::vector<std::string>{"SM?GL", "SM?GAN0~", "SM?GL"})) << c.name;
  }
}

}  // namespace
