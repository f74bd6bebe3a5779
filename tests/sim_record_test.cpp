// merik-sim's help for long runs of many programs against one simulator: the
// record of what each slot received (--slots), reservations that start an
// active slot over (--reload), fault options taken from a file that is
// replaced between runs (--faults-from), and a reply held back (--hold).
// The real programs drive it over a Unix socket.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "base/read.h"
#include "tests/sim_process.h"
#include "tests/testsupport.h"

namespace {

using testsupport::Bin;
using testsupport::Sim;
using testsupport::StripLogTimes;

size_t CountLines(const std::string& path) {
  std::ifstream in(path);
  size_t lines = 0;
  for (std::string line; std::getline(in, line);) ++lines;
  return lines;
}

class SimRecord : public ::testing::Test {
 protected:
  void Start(std::vector<std::string> extra) {
    std::vector<std::string> args{"--unix", dir_.path() + "/module.sock", "--record", record_};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(testsupport::Source("examples/sim-keys.toml"));
    sim_ = std::make_unique<Sim>(args);
    ASSERT_TRUE(sim_->ready()) << sim_->log();
    testsupport::WriteSettings(dir_, "device = \"" + sim_->address() + "\"\n");
  }
  testsupport::Result Run(const std::string& program, std::vector<std::string> args = {}) {
    args.insert(args.begin(), Bin(program));
    return testsupport::Run(args, dir_.path());
  }
  // A response of `keys` key lines to the module's request for the example public key.
  std::string Response(int keys) {
    auto request = Run("merik-keyreq", {testsupport::Source("examples/kmc-public-key.txt")});
    EXPECT_EQ(request.status, 0) << request.err;
    auto response = testsupport::Run(
        {Bin("merik-sim"), "respond", "--count", std::to_string(keys), dir_.Write("request.txt", request.out)},
        dir_.path());
    EXPECT_EQ(response.status, 0) << response.err;
    return dir_.Write("response.txt", response.out);
  }
  // Replaces the fault file, as a driver does between runs.
  void SetFaults(const std::string& text) {
    dir_.Write("faults.new", text);
    ASSERT_EQ(std::rename((dir_.path() + "/faults.new").c_str(), faults_.c_str()), 0);
  }

  testsupport::TempDir dir_;
  std::string record_ = dir_.path() + "/commands.txt";
  std::string slots_ = dir_.path() + "/slots.txt";
  std::string faults_ = dir_.path() + "/faults.txt";
  std::unique_ptr<Sim> sim_;
};

// The number of key lines in a slots record.
long KeyLines(const std::string& record) {
  long keys = record.starts_with("key ") ? 1 : 0;
  for (size_t at = record.find("\nkey "); at != std::string::npos; at = record.find("\nkey ", at + 1)) ++keys;
  return keys;
}

// The record's line for the slot the example public key's responses load, and the key lines after it.
std::smatch LoadedSlot(const std::string& record, std::string& storage) {
  storage = record;
  static const std::regex slot(
      R"(slot (slot\d+) (\w+) (KMC-[0-9A-F]{8}) reserved (\d+) accepted (\d+) finished (\d+)\n)"
      R"(((key \d+ [^\n]*;END\n)*))");
  std::smatch match;
  std::regex_search(storage, match, slot);
  return match;
}

TEST_F(SimRecord, SlotsRecordFollowsLoadsWithAndWithoutReload) {
  for (bool reload : {false, true}) {
    SCOPED_TRACE(reload ? "with --reload" : "without --reload");
    std::vector<std::string> extra{"--slots", slots_};
    if (reload) extra.push_back("--reload");
    Start(extra);
    std::string before = base::ReadFile(slots_).first;
    EXPECT_TRUE(before.starts_with("slot 1 ACTIVE ")) << before;  // the key file's slots, from the start
    std::string file = Response(2);
    auto first = Run("merik-load", {file});
    ASSERT_EQ(first.status, 0) << first.err;
    std::string storage;
    auto slot = LoadedSlot(base::ReadFile(slots_).first, storage);
    ASSERT_FALSE(slot.empty()) << storage;
    EXPECT_EQ(slot[2], "ACTIVE");
    EXPECT_EQ(slot[4].str() + " " + slot[5].str() + " " + slot[6].str(), "1 2 1");
    const std::string first_keys = slot[7];
    EXPECT_EQ(std::count(first_keys.begin(), first_keys.end(), '\n'), 2) << first_keys;

    // The same response again: refused as already active, or loaded over the old keys.
    auto again = Run("merik-load", {file});
    auto slot_again = LoadedSlot(base::ReadFile(slots_).first, storage);
    ASSERT_FALSE(slot_again.empty()) << storage;
    const std::string keys_again = slot_again[7];
    if (!reload) {
      EXPECT_EQ(again.status, 1);
      EXPECT_EQ(StripLogTimes(again.err), "slot is already active\n");
      EXPECT_EQ(slot_again[4].str() + " " + slot_again[5].str() + " " + slot_again[6].str(), "1 2 1");
      EXPECT_EQ(keys_again, first_keys);
    } else {
      EXPECT_EQ(again.status, 0) << again.err;
      EXPECT_EQ(slot_again[2], "ACTIVE");
      EXPECT_EQ(slot_again[4].str() + " " + slot_again[5].str() + " " + slot_again[6].str(), "2 2 2");
      EXPECT_EQ(std::count(keys_again.begin(), keys_again.end(), '\n'), 2) << "replaced, not added: " << keys_again;
      EXPECT_NE(keys_again, first_keys) << "the keys of the second load";
    }
    // The listing shows every key the record holds, one row each.
    auto table = Run("merik-keyprn");
    ASSERT_EQ(table.status, 0) << table.err;
    EXPECT_EQ(std::count(table.out.begin(), table.out.end(), '\n'), 1 + KeyLines(base::ReadFile(slots_).first));
    sim_.reset();
  }
}

TEST_F(SimRecord, FaultsFromAFileApplyFromItsReplacementOn) {
  Start({"--faults-from", faults_});
  struct Case {
    const char* faults;  // nullptr: no file at all
    bool replace;        // replace the file before the run, or leave it as it is
    int status;
    const char* err;
  };
  const Case cases[] = {
      {nullptr, false, 0, ""},
      {"--cut-reply 2\n", true, 1, "recv error EOF\n"},
      {"--cut-reply 2\n", false, 0, ""},  // not replaced: the count goes on past 2
      {"--cut-reply 2\n", true, 1, "recv error EOF\n"},
      {"  --close-after\t1 ", true, 1, "recv error EOF\n"},
      {"", true, 0, ""},
      {"--keys 5", true, 0, ""},  // not a fault option: logged, and no fault played
      {"--hold nonsense", true, 0, ""},
      {"--baud 9600", true, 0, ""},  // the whole run's options, not a command's: refused
      {"--replay trace.log", true, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.faults ? c.faults : "(no file)");
    if (c.replace) SetFaults(c.faults);
    auto result = Run("merik-keyprn");
    EXPECT_EQ(result.status, c.status) << result.err;
    if (c.status != 0) {
      EXPECT_TRUE(StripLogTimes(result.err).ends_with(c.err)) << result.err;
    }
  }
  std::string log = StripLogTimes(sim_->log());
  EXPECT_NE(
      log.find("merik-sim: faults file \"" + faults_ + "\": only fault options may be given here; no faults played\n"),
      std::string::npos)
      << log;
  EXPECT_NE(log.find("--hold wants N:MS, a command number and milliseconds, as 3:200; no faults played\n"),
            std::string::npos)
      << log;
  const std::string refused = "--baud and --replay apply to the whole run: give them on the command line; no faults";
  size_t refusals = 0;
  for (size_t at = log.find(refused); at != std::string::npos; at = log.find(refused, at + 1)) ++refusals;
  EXPECT_EQ(refusals, 2u) << log;
}

// A stop signal ends the simulator at once in every state in which it waits:
// a reply held back for an hour, a delay of an hour, a slow line, and a fault
// file that is a FIFO no one writes (which must not hold up the command at all).
// Sim::Stop fails the test when the simulator is not gone within seconds.
TEST_F(SimRecord, AStopSignalEndsEveryWait) {
  const std::string fifo = dir_.path() + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::vector<std::string> waits[] = {
      {"--hold", "1:3600000"}, {"--delay", "3600000"}, {"--baud", "10"}, {"--faults-from", fifo}};
  for (const auto& wait : waits) {
    SCOPED_TRACE(wait[0]);
    std::remove(record_.c_str());
    Start(wait);
    testsupport::Child keyprn({Bin("merik-keyprn")}, dir_.path());
    for (int i = 0; i < 10000 && CountLines(record_) < 1; ++i) usleep(1000);
    ASSERT_GE(CountLines(record_), 1u);
    if (wait[0] == "--faults-from") {
      // Not a regular file: logged, no fault played, and the run goes on to its end.
      EXPECT_EQ(keyprn.Wait().status, 0);
      EXPECT_NE(sim_->log().find("\"" + fifo + "\": not a regular file; no faults played"), std::string::npos)
          << sim_->log();
    }
    EXPECT_EQ(sim_->Stop(wait[0] == "--delay" ? SIGINT : SIGTERM), 0) << sim_->log();
    sim_.reset();
    if (wait[0] != "--faults-from") keyprn.Wait();
  }
}

TEST_F(SimRecord, AHeldReplyIsWaitedForByARunStoppedMeanwhile) {
  // The third command's reply is held back long; a stop signal meanwhile lets
  // the run read it and stop before its fourth command.
  Start({"--hold", "3:400"});
  testsupport::Child keyprn({Bin("merik-keyprn")}, dir_.path());
  for (int i = 0; i < 10000 && CountLines(record_) < 3; ++i) usleep(1000);
  ASSERT_EQ(CountLines(record_), 3u);
  kill(keyprn.pid(), SIGINT);
  auto result = keyprn.Wait();
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(StripLogTimes(result.err),
            "interrupted by SIGINT: stopped before the next command; every command sent was answered\n");
  EXPECT_EQ(CountLines(record_), 3u);
}

}  // namespace
