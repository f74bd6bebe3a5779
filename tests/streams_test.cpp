// The programs started with standard streams closed, or writing into a pipe
// nobody reads: the module's line never receives what was meant for the
// operator, the output is reported as not written, and a lost log never stops
// a run. Against the real merik-sim, on a serial line and on a socket.

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/sim_process.h"
#include "tests/testsupport.h"

namespace {

using testsupport::Child;
using testsupport::Sim;
using testsupport::StripLogTimes;
using Stream = Child::Stream;

std::vector<std::string> Lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// merik-sim with the example keys on a serial line (true) or a Unix socket.
class Streams : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    bool serial = GetParam();
    sim_ = std::make_unique<Sim>(std::vector<std::string>{serial ? "--serial" : "--unix",
                                                          dir_.path() + (serial ? "/ttySIM" : "/sim.sock"), "--record",
                                                          record_, testsupport::Source("examples/sim-keys.toml")});
    ASSERT_TRUE(sim_->ready()) << sim_->log();
    Settings("");
    table_ = Run("merik-keyprn", {}).out;  // the listing when nothing goes wrong
    ASSERT_EQ(table_.substr(0, 6), "Number");
  }
  void Settings(const std::string& extra) {
    testsupport::WriteSettings(dir_, "device = \"" + sim_->address() + "\"\n" + extra);
  }
  testsupport::Result Run(const std::string& program, std::vector<std::string> args, Stream out = Stream::Captured,
                          Stream err = Stream::Captured) {
    args.insert(args.begin(), testsupport::Bin(program));
    return Child(args, dir_.path(), out, err).Wait();
  }
  // The commands the module received since the last call.
  std::vector<std::string> NewCommands() {
    auto all = Lines(record_);
    std::vector<std::string> fresh(all.begin() + static_cast<long>(seen_), all.end());
    seen_ = all.size();
    return fresh;
  }
  // A key-load response for the example module, from its own request.
  std::string Response() {
    auto request = Run("merik-keyreq", {testsupport::Source("examples/kmc-public-key.txt")});
    EXPECT_EQ(request.status, 0) << request.err;
    auto response = testsupport::Run({testsupport::Bin("merik-sim"), "respond", dir_.Write("request.txt", request.out)},
                                     dir_.path());
    EXPECT_EQ(response.status, 0) << response.err;
    return dir_.Write("response.txt", response.out);
  }
  // The next run still lists every key: the line is in step.
  void ExpectTheLineInStep() {
    auto result = Run("merik-keyprn", {});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, table_);
    EXPECT_EQ(result.err, "");
  }

  testsupport::TempDir dir_;
  std::string record_ = dir_.path() + "/commands.txt";
  std::unique_ptr<Sim> sim_;
  std::string table_;
  size_t seen_ = 0;
};

TEST_P(Streams, KeyreqWithStandardOutputClosedReportsTheRequestNotWritten) {
  std::string key = testsupport::Source("examples/kmc-public-key.txt");
  NewCommands();
  auto result = Run("merik-keyreq", {key}, Stream::Closed);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(StripLogTimes(result.err), "can't write the request to standard output: Bad file descriptor\n");
  auto commands = NewCommands();
  ASSERT_EQ(commands.size(), 1u);  // the request never went to the module as a command
  EXPECT_TRUE(commands[0].starts_with("SM?KC"));
  ExpectTheLineInStep();
}

TEST_P(Streams, KeyprnWithStandardOutputClosedReportsTheTableNotWritten) {
  auto result = Run("merik-keyprn", {}, Stream::Closed);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(StripLogTimes(result.err), "failed to write the key table: write: Bad file descriptor\n");
  ExpectTheLineInStep();
}

TEST_P(Streams, ClosedStandardErrorKeepsTheFrameLogOffTheLine) {
  Settings("sts_debug = true\n");
  NewCommands();
  auto result = Run("merik-keyprn", {}, Stream::Captured, Stream::Closed);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, table_);
  for (const std::string& command : NewCommands()) EXPECT_TRUE(command.starts_with("SM?")) << command;
  Settings("");
  ExpectTheLineInStep();
}

TEST_P(Streams, LoadWithEveryStandardStreamClosedStillLoads) {
  std::string file = Response();
  Settings("sts_debug = true\n");
  auto result = Run("merik-load", {file}, Stream::Closed, Stream::Closed);
  EXPECT_EQ(result.status, 0);
  Settings("");
  auto listing = Run("merik-keyprn", {});
  EXPECT_EQ(listing.status, 0) << listing.err;
  EXPECT_GT(listing.out.size(), table_.size());  // the loaded keys are listed too
}

TEST_P(Streams, OutputIntoAClosedPipeIsReportedNotASignalDeath) {
  struct Case {
    std::string program;
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {"merik-keyprn", {}, "failed to write the key table: write: Broken pipe\n"},
      {"merik-keyreq",
       {testsupport::Source("examples/kmc-public-key.txt")},
       "can't write the request to standard output: Broken pipe\n"},
  };
  for (const Case& c : cases) {
    auto result = Run(c.program, c.args, Stream::BrokenPipe);
    EXPECT_EQ(result.status, 1) << c.program;
    EXPECT_EQ(StripLogTimes(result.err), c.message);
  }
  ExpectTheLineInStep();
}

TEST_P(Streams, DebugLoadWithStandardErrorIntoAClosedPipeLoadsAndFinishes) {
  std::string file = Response();
  Settings("sts_debug = true\n");
  NewCommands();
  auto result = Run("merik-load", {file}, Stream::Captured, Stream::BrokenPipe);
  EXPECT_EQ(result.status, 0);
  auto commands = NewCommands();
  ASSERT_FALSE(commands.empty());
  EXPECT_TRUE(commands.front().starts_with("SM?KR"));
  EXPECT_TRUE(commands.back().starts_with("SM?KF")) << "the slot was finished";
  Settings("");
  auto listing = Run("merik-keyprn", {});
  EXPECT_EQ(listing.status, 0) << listing.err;
  EXPECT_GT(listing.out.size(), table_.size());  // the loaded keys are listed too
}

INSTANTIATE_TEST_SUITE_P(Reliability, Streams, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Serial" : "Socket"; });

}  // namespace
