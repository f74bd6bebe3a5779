// The simulator as the field: a site's session, traced by a program with
// sts_debug = true, played back by merik-sim --replay over another transport;
// and merik-sim --baud, whose replies take no less than the line's time.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sts6/frame.h"
#include "sts6/sts6.h"
#include "tests/sim_process.h"
#include "tests/testsupport.h"

namespace {

using testsupport::Result;
using testsupport::Sim;
using testsupport::TempDir;
using Clock = std::chrono::steady_clock;

enum class Kind { Unix, Tcp, Serial };

const char* Name(Kind kind) { return kind == Kind::Unix ? "Unix" : kind == Kind::Tcp ? "Tcp" : "Serial"; }

std::vector<std::string> Listen(Kind kind, const TempDir& dir) {
  switch (kind) {
    case Kind::Unix: return {"--unix", dir.path() + "/sim.sock"};
    case Kind::Tcp: return {"--tcp", "127.0.0.1:0"};
    case Kind::Serial: return {"--serial", dir.path() + "/ttySIM"};
  }
  return {};
}

std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Runs a program in `dir` against `sim` with the frame trace on: its standard error is a trace.
Result RunTraced(const Sim& sim, const TempDir& dir, const std::vector<std::string>& argv) {
  testsupport::WriteSettings(dir, "device = \"" + sim.address() + "\"\nsts_debug = true\n");
  return testsupport::Run(argv, dir.path());
}

// The lines of `text` up to (not including) the `n`th line that holds `mark`.
std::string BeforeNth(const std::string& text, std::string_view mark, int n) {
  size_t at = 0;
  for (size_t line = 0; line < text.size(); line = text.find('\n', line) + 1) {
    std::string_view whole = std::string_view(text).substr(line, text.find('\n', line) - line);
    if (whole.find(mark) != std::string_view::npos && ++at == static_cast<size_t>(n)) return text.substr(0, line);
    if (text.find('\n', line) == std::string::npos) break;
  }
  return text;
}

size_t Count(const std::string& text, std::string_view what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class FieldTest : public ::testing::Test {
 protected:
  // No test may hang: a stuck one is ended by the alarm and fails.
  void SetUp() override { alarm(120); }
  void TearDown() override {
    sts6::Close();
    alarm(0);
  }
  TempDir dir_;
};

// A listing, a request, a load and a second load of the same response (which
// fails: the slot is active), each traced on one transport and replayed on
// another: standard output and exit status are the site's.
TEST_F(FieldTest, TracedSessionsReplayOverAnotherTransport) {
  const std::string public_key = testsupport::Source("examples/kmc-public-key.txt");
  std::string response_file;
  {
    TempDir work;
    Sim sim(Join(Listen(Kind::Unix, work), {testsupport::Source("examples/sim-keys.toml")}));
    ASSERT_TRUE(sim.ready()) << sim.log();
    Result request = RunTraced(sim, dir_, {testsupport::Bin("merik-keyreq"), public_key});
    ASSERT_EQ(request.status, 0) << request.err;
    Result response =
        testsupport::Run({testsupport::Bin("merik-sim"), "respond", dir_.Write("req.txt", request.out)}, dir_.path());
    ASSERT_EQ(response.status, 0) << response.err;
    response_file = dir_.Write("resp.txt", response.out);
  }
  const std::vector<std::vector<std::string>> sessions = {
      {testsupport::Bin("merik-keyprn")},
      {testsupport::Bin("merik-keyreq"), public_key},
      {testsupport::Bin("merik-load"), response_file},
      {testsupport::Bin("merik-load"), response_file},
  };
  struct Route {
    Kind taken, replayed;
    std::vector<std::string> options;  // of the replaying simulator
  } routes[] = {
      {Kind::Unix, Kind::Serial, {}},
      {Kind::Serial, Kind::Tcp, {}},
      {Kind::Tcp, Kind::Unix, {"--baud", "115200"}},  // at the site's speed
  };
  for (const auto& [taken, replayed, options] : routes) {
    SCOPED_TRACE(std::string(Name(taken)) + " trace replayed over " + Name(replayed));
    TempDir site;
    Sim module(Join(Listen(taken, site), {testsupport::Source("examples/sim-keys.toml")}));
    ASSERT_TRUE(module.ready()) << module.log();
    std::vector<Result> originals;
    for (const auto& argv : sessions) originals.push_back(RunTraced(module, site, argv));
    EXPECT_EQ(originals[2].status, 0) << originals[2].err;
    EXPECT_EQ(originals[3].status, 1) << "the second load finds the slot active";
    for (size_t i = 0; i < sessions.size(); ++i) {
      TempDir lab;
      std::string trace = lab.Write("trace.log", originals[i].err);
      Sim replay(Join(Join(Listen(replayed, lab), {"--replay", trace}), options));
      ASSERT_TRUE(replay.ready()) << replay.log();
      Result again = RunTraced(replay, lab, sessions[i]);
      EXPECT_EQ(again.status, originals[i].status) << sessions[i][0] << "\n" << again.err << replay.log();
      EXPECT_EQ(again.out, originals[i].out) << sessions[i][0];
      EXPECT_EQ(Count(again.err, " SEND "), Count(originals[i].err, " SEND ")) << again.err;
      EXPECT_EQ(replay.Stop(), 0);
      EXPECT_EQ(replay.log(), "") << "a replay that matches says nothing";
    }
  }
}

// A response file that differs from the traced one in its second key line is
// stopped at that key's command, and the message shows both lines.
TEST_F(FieldTest, ALoadOfAnotherResponseIsReportedAtTheFirstDifferingKeyLine) {
  Sim module(Join(Listen(Kind::Serial, dir_), {testsupport::Source("examples/sim-keys.toml")}));
  ASSERT_TRUE(module.ready()) << module.log();
  Result keyreq =
      RunTraced(module, dir_, {testsupport::Bin("merik-keyreq"), testsupport::Source("examples/kmc-public-key.txt")});
  ASSERT_EQ(keyreq.status, 0) << keyreq.err;
  const std::string req = dir_.Write("req.txt", keyreq.out);
  Result site = testsupport::Run({testsupport::Bin("merik-sim"), "respond", "--count", "3", req}, dir_.path());
  Result other =
      testsupport::Run({testsupport::Bin("merik-sim"), "respond", "--count", "3", "--sgc", "654321", req}, dir_.path());
  ASSERT_EQ(site.status, 0);
  ASSERT_EQ(other.status, 0);
  // The site's response with its second key line taken from the other one.
  auto lines = [](const std::string& text) {
    std::vector<std::string> out;
    for (size_t at = 0; at < text.size(); at = text.find('\n', at) + 1)
      out.push_back(text.substr(at, text.find('\n', at) - at));
    return out;
  };
  std::vector<std::string> site_lines = lines(site.out), other_lines = lines(other.out);
  ASSERT_EQ(site_lines.size(), 5u) << site.out;
  const std::string site_key2 = site_lines[3], other_key2 = other_lines[3];
  ASSERT_TRUE(site_key2.starts_with("VKL1;") && other_key2.starts_with("VKL1;") && site_key2 != other_key2);
  std::string mixed;
  for (size_t i = 0; i < site_lines.size(); ++i) mixed += (i == 3 ? other_key2 : site_lines[i]) + "\n";

  Result load = RunTraced(module, dir_, {testsupport::Bin("merik-load"), dir_.Write("site.txt", site.out)});
  ASSERT_EQ(load.status, 0) << load.err;
  // The command that carried the second key line, counted from 1 as the trace holds them.
  const std::string before = BeforeNth(load.err, "SEND SM?KLP", 2);
  const size_t number = Count(before, " SEND ") + 1;

  TempDir lab;
  Sim replay(Join(Listen(Kind::Unix, lab), {"--replay", lab.Write("trace.log", load.err)}));
  ASSERT_TRUE(replay.ready()) << replay.log();
  Result again = RunTraced(replay, lab, {testsupport::Bin("merik-load"), lab.Write("other.txt", mixed)});
  EXPECT_EQ(again.status, 1) << again.err;
  EXPECT_EQ(replay.Stop(), 0);
  const std::string log = replay.log();
  EXPECT_EQ(Count(log, "\n"), 1u) << log;
  // The report points at the first byte that differs: where the key lines part.
  const size_t holds = log.find("the trace holds \"") + 17;
  const std::string traced = log.substr(holds, log.find('"', holds) - holds);
  size_t differ = 0;
  while (site_key2[differ] == other_key2[differ]) ++differ;
  const size_t byte = traced.find(site_key2) + differ + 1;
  EXPECT_NE(log.find("merik-sim: replay: command " + std::to_string(number) + " differs from the trace at byte " +
                     std::to_string(byte) + ": the trace holds \"SM?KLP"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(site_key2 + "~"), std::string::npos) << log;
  EXPECT_NE(log.find(", arrived \"SM?KLP"), std::string::npos) << log;
  EXPECT_NE(log.find(other_key2 + "~"), std::string::npos) << log;
  EXPECT_EQ(Count(again.err, "SEND SM?KLP"), 2u) << "nothing is answered after the differing command\n" << again.err;
}

// A serial session out of step, as support gets it: the module first sent a
// reply to another command, which the program discarded before it read its
// own. The trace replays as it happened on the serial line, also after a
// mail program converted its line ends either way.
TEST_F(FieldTest, AnOutOfStepSessionReplaysAlsoAfterTheMail) {
  const std::string stale = testsupport::Reply("SM!GL", 0, {"P1"});
  const std::string answer = testsupport::Reply("SM!KC", 0, {"N1", "PVKREQ1;MOD=TEST;KMC=KMC-TEST"});
  const std::vector<std::string> keyreq = {testsupport::Bin("merik-keyreq"),
                                           testsupport::Source("examples/kmc-public-key.txt")};
  testsupport::Peer site(testsupport::Peer::Kind::Pty, [&](const std::string&) { return stale + answer; });
  testsupport::WriteSettings(dir_, "device = \"" + site.device() + "\"\nsts_debug = true\n");
  const Result original = testsupport::Run(keyreq, dir_.path());
  ASSERT_EQ(original.status, 0) << original.err;
  ASSERT_EQ(Count(original.err, "discarded a reply to another command"), 1u) << original.err;

  std::string crlf, no_cr;
  for (char c : original.err) {
    if (c == '\n') crlf += '\r';
    crlf += c;
    if (c != '\r') no_cr += c;
  }
  for (const std::string& trace : {original.err, crlf, no_cr}) {
    SCOPED_TRACE(trace == original.err ? "as written" : trace == crlf ? "CR LF" : "CRs removed");
    TempDir lab;
    Sim replay(Join(Listen(Kind::Serial, lab), {"--replay", lab.Write("trace.log", trace)}));
    ASSERT_TRUE(replay.ready()) << replay.log();
    const Result again = RunTraced(replay, lab, keyreq);
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, original.out);
    EXPECT_EQ(testsupport::StripLogTimes(again.err), testsupport::StripLogTimes(original.err));
    EXPECT_EQ(replay.Stop(), 0);
    EXPECT_EQ(replay.log(), "") << "a replay that matches says nothing";
  }
}

// A trace cut short ends the replay where the trace ends, with one line that says so.
TEST_F(FieldTest, ATruncatedTraceIsReportedAtItsEnd) {
  Sim module(Join(Listen(Kind::Tcp, dir_), {testsupport::Source("examples/sim-keys.toml")}));
  ASSERT_TRUE(module.ready()) << module.log();
  Result listing = RunTraced(module, dir_, {testsupport::Bin("merik-keyprn")});
  ASSERT_EQ(listing.status, 0) << listing.err;
  const size_t commands = Count(listing.err, " SEND ");
  ASSERT_GT(commands, 4u);
  struct Case {
    std::string trace;
    std::string message;
  } cases[] = {
      // The last reply lost: the site's program died waiting for it.
      {BeforeNth(listing.err, " RECV ", static_cast<int>(commands)),
       "merik-sim: replay: the trace ends before the reply to command " + std::to_string(commands) + " \"SM?"},
      // Cut after the second reply: the third command finds nothing.
      {BeforeNth(listing.err, " SEND ", 3),
       "merik-sim: replay: command 3 is past the end of the trace, which holds 2 commands; arrived \"SM?"},
  };
  for (const auto& c : cases) {
    TempDir lab;
    Sim replay(Join(Listen(Kind::Serial, lab), {"--replay", lab.Write("trace.log", c.trace)}));
    ASSERT_TRUE(replay.ready()) << replay.log();
    Result again = RunTraced(replay, lab, {testsupport::Bin("merik-keyprn")});
    EXPECT_NE(again.status, 0) << again.out;
    EXPECT_EQ(replay.Stop(), 0);
    const std::string log = replay.log();
    EXPECT_EQ(Count(log, "\n"), 1u) << log;
    EXPECT_NE(log.find(c.message), std::string::npos) << log;
  }
}

// The time `bytes` take on a line of `baud`: ten bit times each.
Clock::duration LineTime(size_t bytes, int baud) {
  return std::chrono::nanoseconds(static_cast<int64_t>(bytes) * 10'000'000'000 / baud);
}

// Each reply takes at least the line's time for the command and itself, on
// every transport. Only a lower bound: how much longer is the bench's business.
TEST_F(FieldTest, BaudRepliesTakeNoLessThanTheLine) {
  constexpr int kBaud = 38400;
  for (Kind kind : {Kind::Unix, Kind::Tcp, Kind::Serial}) {
    SCOPED_TRACE(Name(kind));
    TempDir dir;
    Sim sim(Join(Listen(kind, dir), {"--baud", std::to_string(kBaud), "--keys", "100"}));
    ASSERT_TRUE(sim.ready()) << sim.log();
    sts6::Connect(sim.address());
    for (std::string_view command : {"SM?GL", "SM?KQPsyn1~", "SM?GAN7~"}) {
      auto start = Clock::now();
      auto [reply, err] = sts6::Query(command);
      auto took = Clock::now() - start;
      ASSERT_FALSE(err) << err.Text();
      // The line carries the command, its checksum digits and CR, then the reply.
      const size_t bytes = reply.Send.size() + 5 + reply.Recv.size();
      EXPECT_GE(took, LineTime(bytes, kBaud)) << command << ": " << bytes << " bytes";
    }
    sts6::Close();
  }
}

// Two commands written at once: the second reply follows the first on the line,
// and neither command is acted on before its last byte would have arrived.
TEST_F(FieldTest, BaudPipelinedCommandsQueueOnTheLine) {
  constexpr int kBaud = 38400;
  Sim sim(Join(Listen(Kind::Unix, dir_), {"--baud", std::to_string(kBaud), "--keys", "100"}));
  ASSERT_TRUE(sim.ready()) << sim.log();
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  std::strncpy(sa.sun_path, sim.address().c_str(), sizeof sa.sun_path - 1);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0) << std::strerror(errno);
  const std::string first = sts6::EncodeLine("SM?KQPsyn1~"), second = sts6::EncodeLine("SM?GL");
  const std::string both = sts6::EncodeFrame(first) + sts6::EncodeFrame(second);
  auto start = Clock::now();
  ASSERT_EQ(write(fd, both.data(), both.size()), static_cast<ssize_t>(both.size()));
  std::string in;
  std::vector<size_t> replies;
  while (replies.size() < 2) {
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof buf);  // bounded by the alarm
    ASSERT_GT(n, 0);
    in.append(buf, static_cast<size_t>(n));
    for (auto [frame, err] = sts6::DecodeFrame(in); frame.size > 0; std::tie(frame, err) = sts6::DecodeFrame(in)) {
      replies.push_back(frame.payload.size());
      in.erase(0, frame.size);
    }
  }
  auto took = Clock::now() - start;
  close(fd);
  EXPECT_GE(took, LineTime(first.size() + replies[0] + replies[1], kBaud));
  EXPECT_GE(took, LineTime(first.size() + second.size() + replies[1], kBaud));
}

TEST_F(FieldTest, SetUpErrorsAreOneClearLine) {
  const std::string empty = dir_.Write("empty.log", "2026/01/02 03:04:05 merik-keyprn: no link lines\n");
  const std::string trace = dir_.Write("trace.log", "2026/01/02 03:04:05 SEND SM?GL6991\n");
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--replay", dir_.path() + "/missing.log"}, "missing.log: No such file or directory"},
      {{"--replay", empty}, "holds no SEND line of the module link"},
      {{"--replay", trace, "--keys", "10"}, "--replay answers from the trace alone"},
      {{"--baud", "0"}, "option --baud wants a number of at least 1"},
  };
  for (const auto& c : cases) {
    auto result = testsupport::Run(Join({testsupport::Bin("merik-sim"), "--unix", dir_.path() + "/s"}, c.args),
                                   dir_.path(), "", 10000);
    EXPECT_EQ(result.status, 1) << c.message;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    EXPECT_EQ(Count(result.err, "\n"), 1u) << result.err;
    EXPECT_EQ(result.out, "");
  }
}

}  // namespace
