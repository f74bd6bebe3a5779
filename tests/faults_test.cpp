// The real programs against merik-sim playing faults: whatever the module or
// the line does, each program ends with a clear line and the right status,
// and never sends more than it should.

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <sstream>

#include "tests/sim_process.h"
#include "tests/testsupport.h"

namespace {

using testsupport::Sim;
using testsupport::TempDir;

// An unreadable or missing file gives an empty vector, because the first getline fails. A record
// that does not exist yet therefore reads as no commands.
std::vector<std::string> Lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Start must come before Run: it writes the settings in dir_ that point the programs at the
// current simulator. A later Start replaces the simulator and the settings, but keeps the
// directory and the record's path.
class Faults : public ::testing::Test {
 protected:
  // Starts merik-sim on a Unix socket (or a serial link) with the example keys and `faults`.
  void Start(std::vector<std::string> faults, bool serial = false) {
    sim_.reset();  // the previous simulator frees the socket path first
    std::vector<std::string> args = {serial ? "--serial" : "--unix", dir_.path() + (serial ? "/ttySIM" : "/sim.sock"),
                                     "--record", record_};
    args.insert(args.end(), faults.begin(), faults.end());
    args.push_back(testsupport::Source("examples/sim-keys.toml"));
    sim_ = std::make_unique<Sim>(args);
    ASSERT_TRUE(sim_->ready()) << sim_->log();
    testsupport::WriteSettings(dir_, "device = \"" + sim_->address() + "\"\n");
  }
  testsupport::Result Run(const std::string& program, std::vector<std::string> args = {}) {
    args.insert(args.begin(), testsupport::Bin(program));
    return testsupport::Run(args, dir_.path());
  }
  std::vector<std::string> Recorded() const { return Lines(record_); }

  // The order of these members matters: record_ is built from dir_, and sim_, destroyed first, is
  // gone before its directory is.
  TempDir dir_;
  std::string record_ = dir_.path() + "/commands.txt";
  std::unique_ptr<Sim> sim_;
};

TEST_F(Faults, DeliveryFaultsDoNotChangeTheTable) {
  const std::vector<std::vector<std::string>> cases = {
      {"--stray-zero"}, {"--pieces", "1"}, {"--pieces", "7"}, {"--delay", "2"}};
  Start({});
  const std::string table = Run("merik-keyprn").out;  // when nothing goes wrong
  // Without this, a program that printed nothing in any run would pass every comparison below.
  ASSERT_NE(table, "");
  for (const auto& faults : cases) {
    Start(faults);
    auto result = Run("merik-keyprn");
    EXPECT_EQ(result.status, 0) << faults[0] << ": " << result.err;
    EXPECT_EQ(result.out, table) << faults[0];
    EXPECT_EQ(result.err, "");
  }
}

TEST_F(Faults, BrokenNetworkRepliesAreFatal) {
  struct Case {
    std::vector<std::string> faults;
    std::string message;
  };
  // The first two faults end the stream inside or between frames and read alike. The third
  // announces 3 bytes, fewer than the 6 that the header alone takes, so the length itself is
  // refused.
  const Case cases[] = {
      {{"--cut-reply", "3"}, "recv error EOF\n"},
      {{"--close-after", "2"}, "recv error EOF\n"},
      {{"--short-frame", "2"}, "recv error frame length 3 is shorter than the 6-byte frame header\n"},
  };
  for (const auto& c : cases) {
    Start(c.faults);
    auto result = Run("merik-keyprn");
    EXPECT_EQ(result.status, 1) << c.faults[0];
    // The whole of standard error is compared, so an extra line fails the test too.
    EXPECT_EQ(testsupport::StripLogTimes(result.err), c.message) << c.faults[0];
    EXPECT_EQ(result.out, "");
  }
}

TEST_F(Faults, SerialEndOfStreamIsReportedAndTheWalkStops) {
  // Two replies arrive, to the listing of the slots and to the first slot query. The third
  // command, for a key's attributes, is thus the one that fails, as the panic line below says.
  Start({"--close-after", "2"}, /*serial=*/true);
  auto result = Run("merik-keyprn");
  std::string log = testsupport::StripLogTimes(result.err);
  EXPECT_EQ(result.status, 2) << log;
  // Searching backwards from position 0 can match only there, so this tests that the log starts
  // with the text.
  EXPECT_EQ(log.rfind("read error", 0), 0u) << log;
  EXPECT_NE(log.find("\npanic: failed to query vending key's attributes: recv\n"), std::string::npos) << log;
  EXPECT_EQ(result.out, "");
}

// A serial reply the line breaks off before its carriage return is no reply:
// taken as whole, a cut request would be printed and succeed.
TEST_F(Faults, ACutSerialReplyIsNoReply) {
  struct Case {
    std::string program, arg, message;
    int status;
  };
  // Each message starts with a newline, so it has to begin a line of its own after the "read
  // error" that opens the log.
  const Case cases[] = {
      {"merik-keyreq", testsupport::Source("examples/kmc-public-key.txt"),
       "\nerror can't create the request: reply cut off before its carriage return: \"SM!KC00", 1},
      {"merik-keyprn", "", "\npanic: failed to query all KEK slots: reply cut off before its carriage return: \"SM!GL0",
       2},
  };
  for (const Case& c : cases) {
    Start({"--cut-reply", "1"}, /*serial=*/true);
    // An empty arg means no argument at all; passing it on would hand the program an empty string.
    auto result = c.arg.empty() ? Run(c.program) : Run(c.program, {c.arg});
    std::string log = testsupport::StripLogTimes(result.err);
    EXPECT_EQ(result.status, c.status) << c.program << ": " << log;
    EXPECT_EQ(result.out, "") << c.program;
    EXPECT_EQ(log.rfind("read error", 0), 0u) << log;
    EXPECT_NE(log.find(c.message), std::string::npos) << log;
  }
}

TEST_F(Faults, FailingStatusAtEachStepOfTheKeyWalk) {
  struct Case {
    std::string code, message;
  };
  const Case cases[] = {
      {"SM?GL", "panic: failed to query all KEK slots: sts6: sts6.Response{ID:\"SM!GL\", Status:30"},
      {"SM?KQ", "panic: failed to query KEK slot: sts6: sts6.Response{ID:\"SM!KQ\", Status:30"},
      {"SM?GA", "panic: failed to query vending key's attributes: sts6: sts6.Response{ID:\"SM!GA\", Status:30"},
  };
  for (const auto& c : cases) {
    // Clears the commands of the case before, so that the last command and the count checked below
    // belong to this run alone.
    std::remove(record_.c_str());
    Start({"--status", c.code + "=30"});
    auto result = Run("merik-keyprn");
    EXPECT_EQ(result.status, 2) << c.code;
    EXPECT_EQ(result.err.rfind(c.message, 0), 0u) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_EQ(result.out, "");
    // The walk stops at the first failure.
    auto commands = Recorded();
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands.back().substr(0, 5), c.code);
    // Being last and sent once, the refused command was neither tried again nor followed by the
    // same query for another slot or key.
    EXPECT_EQ(std::count_if(commands.begin(), commands.end(), [&](auto& s) { return s.starts_with(c.code); }), 1);
  }
}

// A response file for the example module made by the simulator's key management centre.
std::string MakeResponse(const TempDir& dir, const std::string& request_out) {
  std::string request = dir.Write("request.txt", request_out);
  auto resp = testsupport::Run({testsupport::Bin("merik-sim"), "respond", request}, dir.path());
  // An ASSERT cannot stand here: it returns without a value, which only a void function allows.
  EXPECT_EQ(resp.status, 0) << resp.err;
  return resp.out;
}

TEST_F(Faults, FailingKeyLineStopsTheLoadBeforeTheFinish) {
  Start({});
  auto req = Run("merik-keyreq", {testsupport::Source("examples/kmc-public-key.txt")});
  ASSERT_EQ(req.status, 0) << req.err;
  std::string response = MakeResponse(dir_, req.out);
  // Keep the slot line and the first two key lines, then one the module refuses.
  std::istringstream in(response);
  std::string text, line;
  int keys = 0;
  while (std::getline(in, line)) {
    // The count goes up only on key lines, as && skips its right side for the others.
    if (line.starts_with("VKL1;") && ++keys > 2) continue;
    text += line + "\n";
  }
  // Every key line is counted, so this holds for a response with exactly two. The four commands
  // expected below depend on it.
  ASSERT_EQ(keys, 2) << response;
  text += "VKL1;NOT A KEY LINE\n";
  std::string file = dir_.Write("response.txt", text);
  // The load talks to the same simulator as the key request, so the commands from this index on
  // are the load's.
  const size_t before = Recorded().size();

  auto result = Run("merik-load", {file});
  std::string log = testsupport::StripLogTimes(result.err);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(log.rfind("error 8 key PVKL1;NOT A KEY LINE: sts6: sts6.Response{ID:\"SM!KL\", Status:8", 0), 0u) << log;
  auto all = Recorded();
  std::vector<std::string> commands(all.begin() + static_cast<long>(before), all.end());
  // One reservation, two accepted key lines and the refused one; a finishing SM?KF would make it
  // five. The indexing below needs this to hold.
  ASSERT_EQ(commands.size(), 4u);
  EXPECT_TRUE(commands[0].starts_with("SM?KR"));
  EXPECT_TRUE(commands[1].starts_with("SM?KL"));
  EXPECT_TRUE(commands[2].starts_with("SM?KL"));
  EXPECT_TRUE(commands[3].ends_with("~PVKL1;NOT A KEY LINE~"));
}

TEST_F(Faults, FailingReserveAndFinish) {
  struct Case {
    std::string status;
    int exit;
    std::string message;
    std::string last;
  };
  // The same status can mean different things by command: 26 stops the load at the reservation,
  // but at the finish it ends with status 0.
  const Case cases[] = {
      {"SM?KR=05", 1, "error 5 no slot available: sts6: sts6.Response{ID:\"SM!KR\", Status:5", "SM?KR"},
      {"SM?KR=26", 1, "slot is already active\n", "SM?KR"},
      {"SM?KF=09", 1, "error 9 slot end: sts6: sts6.Response{ID:\"SM!KF\", Status:9", "SM?KF"},
      {"SM?KF=26", 0, "", "SM?KF"},  // a slot already finished counts as done
  };
  for (const auto& c : cases) {
    // A simulator without faults answers the key request. The second Start below brings up a fresh
    // module from the same key file, so the slot loaded in an earlier case is not in the way.
    Start({});
    auto req = Run("merik-keyreq", {testsupport::Source("examples/kmc-public-key.txt")});
    std::string file = dir_.Write("response.txt", MakeResponse(dir_, req.out));
    std::remove(record_.c_str());
    Start({"--status", c.status});
    auto result = Run("merik-load", {file});
    std::string log = testsupport::StripLogTimes(result.err);
    EXPECT_EQ(result.status, c.exit) << c.status << ": " << log;
    EXPECT_EQ(log.substr(0, c.message.size()), c.message) << c.status;
    ASSERT_FALSE(Recorded().empty());
    // For the SM?KR cases this also shows that no key line followed the refused reservation.
    EXPECT_TRUE(Recorded().back().starts_with(c.last)) << c.status;
  }
}

TEST_F(Faults, TwoProgramsOnOneSerialModuleTakeTurns) {
  // Without the lock their commands and replies would interleave on the line.
  Start({"--delay", "1"}, /*serial=*/true);
  // The async policy puts each run on its own thread at once. The default policy may put a run off
  // until get(), and the two would then not overlap.
  auto first = std::async(std::launch::async, [&] { return Run("merik-keyprn"); });
  auto second = std::async(std::launch::async, [&] { return Run("merik-keyprn"); });
  auto a = first.get(), b = second.get();
  EXPECT_EQ(a.status, 0) << a.err;
  EXPECT_EQ(b.status, 0) << b.err;
  EXPECT_EQ(a.out, b.out);
  // Equal outputs could both be empty, so the table's heading is checked as well.
  EXPECT_EQ(a.out.substr(0, 6), "Number");
}

}  // namespace
