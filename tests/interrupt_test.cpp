// Runs stopped by a signal, against the real merik-sim on a serial line: the
// reply to the command in flight is read before the program stops when it
// comes within a short grace; one that does not come leaves the run ending
// promptly all the same, saying which answer it did not read. A second signal
// ends a run at once. Either way the next run finds the line in step.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>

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

std::vector<std::string> Lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class Interrupt : public ::testing::Test {
 protected:
  // merik-sim with the example keys on a serial line, answering every command
  // after `delay_ms`, so a signal can be sent while a reply is on its way.
  void Start(int delay_ms, std::vector<std::string> faults = {}) {
    sim_.reset();  // the previous simulator frees the link path first
    std::vector<std::string> args = {"--serial", dir_.path() + "/ttySIM", "--record", record_,
                                     "--delay",  std::to_string(delay_ms)};
    args.insert(args.end(), faults.begin(), faults.end());
    args.push_back(testsupport::Source("examples/sim-keys.toml"));
    sim_ = std::make_unique<Sim>(args);
    ASSERT_TRUE(sim_->ready()) << sim_->log();
    testsupport::WriteSettings(dir_, "device = \"" + sim_->address() + "\"\n");
  }
  std::vector<std::string> Run(const std::string& program, std::vector<std::string> args = {}) {
    args.insert(args.begin(), testsupport::Bin(program));
    return args;
  }
  // Waits until the module has received `count` commands in all; the last one's
  // reply is then on its way.
  void AwaitCommands(size_t count) {
    for (int i = 0; i < 10000 && Lines(record_).size() < count; ++i) usleep(1000);
    ASSERT_GE(Lines(record_).size(), count) << sim_->log();
  }
  // A response file of `keys` key lines for the example module.
  std::string Response(int keys) {
    auto request =
        testsupport::Run(Run("merik-keyreq", {testsupport::Source("examples/kmc-public-key.txt")}), dir_.path());
    EXPECT_EQ(request.status, 0) << request.err;
    auto response = testsupport::Run({testsupport::Bin("merik-sim"), "respond", "--count", std::to_string(keys),
                                      dir_.Write("request.txt", request.out)},
                                     dir_.path());
    EXPECT_EQ(response.status, 0) << response.err;
    return dir_.Write("response.txt", response.out);
  }

  testsupport::TempDir dir_;
  std::string record_ = dir_.path() + "/commands.txt";
  std::unique_ptr<Sim> sim_;
};

std::string Name(int sig) { return sig == SIGINT ? "SIGINT" : sig == SIGTERM ? "SIGTERM" : "SIGHUP"; }

TEST_F(Interrupt, KeyprnReadsTheReplyInFlightThenStops) {
  Start(0);
  auto table = testsupport::Run(Run("merik-keyprn"), dir_.path());
  ASSERT_EQ(table.status, 0) << table.err;
  Start(100);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    const size_t start = Lines(record_).size();
    Child keyprn(Run("merik-keyprn"), dir_.path());
    AwaitCommands(start + 3);
    const size_t sent = Lines(record_).size();  // the last one's reply is on its way
    kill(keyprn.pid(), sig);
    auto result = keyprn.Wait();
    EXPECT_EQ(result.status, 1) << Name(sig);
    EXPECT_EQ(StripLogTimes(result.err),
              "interrupted by " + Name(sig) + ": stopped before the next command; every command sent was answered\n");
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(Lines(record_).size(), sent) << "no command after the signal";
    // The next run reads its own replies, not the interrupted run's.
    auto again = testsupport::Run(Run("merik-keyprn"), dir_.path());
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, table.out);
  }
}

TEST_F(Interrupt, LoadSaysHowFarItGot) {
  Start(0);
  auto table = testsupport::Run(Run("merik-keyprn"), dir_.path());
  ASSERT_EQ(table.status, 0) << table.err;
  std::string file = Response(4);
  Start(100);
  const size_t start = Lines(record_).size();
  Child load(Run("merik-load", {file}), dir_.path());
  AwaitCommands(start + 3);  // the reservation, the first key and the second one, in flight
  const size_t sent = Lines(record_).size();
  kill(load.pid(), SIGINT);
  auto result = load.Wait();
  EXPECT_EQ(result.status, 1);
  auto commands = Lines(record_);
  ASSERT_EQ(commands.size(), sent) << "nothing sent after the signal, no finish";
  ASSERT_LT(sent, start + 6) << "the signal came before the last key line";
  const size_t keys = sent - start - 1;  // every key line sent was answered
  const std::string& reserve = commands[start];
  // The slot as the key line names it, without the field's type letter "P".
  const std::string slot = commands[start + 1].substr(6, commands[start + 1].find('~') - 6);
  EXPECT_TRUE(reserve.starts_with("SM?KR")) << reserve;
  EXPECT_EQ(StripLogTimes(result.err), "interrupted by SIGINT: slot " + slot + " reserved, " + std::to_string(keys) +
                                           " key lines accepted, no finishing command sent\n");
  // The keys of the unfinished slot are not listed, and the listing is whole.
  auto again = testsupport::Run(Run("merik-keyprn"), dir_.path());
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, table.out);
}

TEST_F(Interrupt, LoadInterruptedDuringTheReservation) {
  Start(0);
  std::string file = Response(2);
  Start(100);
  const size_t start = Lines(record_).size();
  Child load(Run("merik-load", {file}), dir_.path());
  AwaitCommands(start + 1);
  kill(load.pid(), SIGTERM);
  auto result = load.Wait();
  EXPECT_EQ(result.status, 1);
  ASSERT_EQ(Lines(record_).size(), start + 1) << "the signal came during the reservation";
  EXPECT_TRUE(StripLogTimes(result.err).starts_with("interrupted by SIGTERM: slot slot"));
  EXPECT_TRUE(StripLogTimes(result.err).ends_with(" reserved, no key line accepted, no finishing command sent\n"));
  EXPECT_EQ(Lines(record_).size(), start + 1);
}

// A stop signal the caller ignored when starting the program (nohup, a
// background job of a script) stays ignored: the load goes on to its finish.
TEST_F(Interrupt, ASignalIgnoredAtStartStaysIgnored) {
  Start(0);
  auto table = testsupport::Run(Run("merik-keyprn"), dir_.path());
  ASSERT_EQ(table.status, 0) << table.err;
  std::string file = Response(4);
  struct Case {
    int sig;
    std::vector<std::string> starter;  // what starts merik-load with the signal ignored
  };
  const Case cases[] = {
      {SIGHUP, {"/usr/bin/nohup"}},
      {SIGINT, {"/bin/sh", "-c", "trap '' INT; exec \"$@\"", "sh"}},
      {SIGTERM, {"/bin/sh", "-c", "trap '' TERM; exec \"$@\"", "sh"}},
  };
  for (const Case& c : cases) {
    Start(100);  // a fresh module, on which the response loads again
    const size_t start = Lines(record_).size();
    std::vector<std::string> argv = c.starter;
    argv.push_back(testsupport::Bin("merik-load"));
    argv.push_back(file);
    Child load(argv, dir_.path());
    AwaitCommands(start + 2);  // merik-load itself is running: it reserved a slot
    kill(load.pid(), c.sig);
    auto result = load.Wait();
    EXPECT_EQ(result.status, 0) << Name(c.sig) << ": " << result.err;
    EXPECT_EQ(StripLogTimes(result.err), "") << Name(c.sig);
    auto commands = Lines(record_);
    ASSERT_EQ(commands.size(), start + 6) << Name(c.sig) << ": the reservation, four key lines and the finish";
    EXPECT_TRUE(commands.back().starts_with("SM?KF")) << commands.back();
  }
}

TEST_F(Interrupt, ASecondSignalEndsTheRunAtOnce) {
  Start(0);
  auto table = testsupport::Run(Run("merik-keyprn"), dir_.path());
  ASSERT_EQ(table.status, 0) << table.err;
  Start(300);
  Child keyprn(Run("merik-keyprn"), dir_.path());
  AwaitCommands(Lines(record_).size() + 1);
  // Two different signals: two of the same kind may merge into one delivery.
  kill(keyprn.pid(), SIGINT);
  kill(keyprn.pid(), SIGTERM);
  auto result = keyprn.Wait();
  // Ended by a signal (whichever of the two was handled second), before the reply came.
  EXPECT_TRUE(result.status == 128 + SIGINT || result.status == 128 + SIGTERM) << result.status;
  EXPECT_EQ(StripLogTimes(result.err), "");
  // The reply it was owed stays owed in the line's mark: the next run reads past it.
  auto again = testsupport::Run(Run("merik-keyprn"), dir_.path());
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, table.out);
}

// A module that never answers does not keep a stopped run: once the grace has
// passed, the run ends with one line saying which answer it did not read (the
// reply is held back until the next run's first command, so only the stop can
// end the run), and the next run finds the line in step.
TEST_F(Interrupt, AStopEndsARunWhoseReplyNeverComes) {
  Start(0);
  auto table = testsupport::Run(Run("merik-keyprn"), dir_.path());
  ASSERT_EQ(table.status, 0) << table.err;
  const std::string file = Response(2);  // reservation, two key lines, finish
  struct Case {
    std::string name;
    std::vector<std::string> argv;
    int held;          // the command whose reply never comes
    std::string said;  // after "interrupted by SIGTERM: " (a slot's name is shown as "SLOT")
  };
  const Case cases[] = {
      {"listing", Run("merik-keyprn"), 2, "stopped waiting for the answer to SM?KQ; nothing printed"},
      {"reservation", Run("merik-load", {file}), 1,
       "reservation sent, its answer not read: the module may have reserved a slot or not; nothing loaded"},
      {"second key line", Run("merik-load", {file}), 3,
       "slot SLOT reserved, 1 key line accepted, key line 2 sent, its answer not read (the module may hold it or not; "
       "list the keys to see), no finishing command sent"},
      {"finish", Run("merik-load", {file}), 4,
       "slot SLOT reserved, 2 key lines accepted, finishing command sent, its answer not read: the slot may be "
       "finished or not; list the keys to see"},
  };
  for (const Case& c : cases) {
    Start(0, {"--late-reply", std::to_string(c.held)});
    const size_t start = Lines(record_).size();
    Child run(c.argv, dir_.path());
    AwaitCommands(start + c.held);
    kill(run.pid(), SIGTERM);
    auto result = run.Wait();
    EXPECT_EQ(result.status, 1) << c.name;
    EXPECT_EQ(result.out, "") << c.name;
    std::string said = StripLogTimes(result.err);
    if (const size_t slot = said.find("slot slot"); slot != std::string::npos)
      said.replace(slot + 5, said.find(' ', slot + 5) - slot - 5, "SLOT");
    EXPECT_EQ(said, "interrupted by SIGTERM: " + c.said + "\n") << c.name;
    EXPECT_EQ(Lines(record_).size(), start + c.held) << c.name << ": nothing sent after the signal";
    auto again = testsupport::Run(Run("merik-keyprn"), dir_.path());
    EXPECT_EQ(again.status, 0) << c.name << ": " << again.err;
    if (c.held < 4) {
      EXPECT_EQ(again.out, table.out) << c.name;  // nothing finished: the slot's keys are not listed
    }
  }
}

// The same over a network link: no mark is needed there (the connection ends
// with the run), and the stop is as prompt.
TEST(InterruptNetwork, AStopEndsARunWhoseReplyNeverComes) {
  testsupport::Peer peer(testsupport::Peer::Kind::Unix, [](const std::string&) { return std::string(); });
  testsupport::TempDir dir;
  testsupport::WriteSettings(dir, "device = \"" + peer.device() + "\"\n");
  Child run({testsupport::Bin("merik-keyprn")}, dir.path());
  for (int i = 0; i < 10000 && peer.commands().empty(); ++i) usleep(1000);
  ASSERT_EQ(peer.commands(), std::vector<std::string>{"SM?GL"});
  kill(run.pid(), SIGINT);
  auto result = run.Wait();
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(StripLogTimes(result.err),
            "interrupted by SIGINT: stopped waiting for the answer to SM?GL; nothing printed\n");
  EXPECT_EQ(result.out, "");
}

}  // namespace
