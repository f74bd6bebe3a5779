// A run that dies hard (SIGKILL, SIGQUIT, a kill of its whole process group, of
// its session or of every process of its name) while the module still owes it
// a reply, however late that reply comes: the next run on the serial line,
// started after the death or already waiting for the lock, reads only the
// answers to its own commands. The line's owed mark tells it to put the line
// back in step first, and it says so in one line.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/read.h"
#include "sts6/mark_path.h"
#include "tests/sim_process.h"
#include "tests/testsupport.h"

namespace {

using testsupport::Child;
using testsupport::Sim;
using testsupport::StripLogTimes;
using testsupport::TempDir;

// One slot with one key: a listing is three commands (list, slot, key).
constexpr const char* kKeys = R"(
[[slot]]
id = "1"
state = "ACTIVE"
kmc = "KMC-NORTH01"

  [[slot.key]]
  number = 1
  ACT = "19930101T000000Z"
  BDT = "19930101T000000Z"
  CLM = "0"
  DKG = "02"
  IUT = "20240101T000000Z"
  KEN = 255
  KRN = 1
  KSL = "KMC-NORTH01"
  KTC = 2
  SGC = 123456
  ULM = 0
)";

// The text without the lines an emulator adds of its own: qemu-user reports a
// guest's death by SIGQUIT ("qemu: uncaught target signal 3 (Quit) ...") on
// the guest's standard error when the tests run on another architecture.
std::string WithoutEmulatorLines(const std::string& text) {
  std::string kept;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    end = end == std::string::npos ? text.size() : end + 1;
    if (text.compare(at, 6, "qemu: ") != 0) kept.append(text, at, end - at);
    at = end;
  }
  return kept;
}

size_t CountLines(const std::string& text) {
  size_t n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

// Waits (at most 10 s) until `done` holds; false when it never did.
template <typename Check>
bool Await(Check done) {
  for (int i = 0; i < 10000; ++i) {
    if (done()) return true;
    usleep(1000);
  }
  return done();
}

// Whether process `pid` has ended (and not yet been reaped).
bool Dead(int pid) {
  auto [stat, err] = base::ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t paren = stat.rfind(')');
  return err || (paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'Z');
}

// Whether process `pid` waits for a file lock held by another.
bool WaitsForLock(int pid) {
  std::istringstream locks(base::ReadFile("/proc/locks").first);
  for (std::string line; std::getline(locks, line);) {
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string word; words >> word;) w.push_back(word);
    if (w.size() > 5 && w[1] == "->" && w[2] == "FLOCK" && w[5] == std::to_string(pid)) return true;
  }
  return false;
}

// The next run said, in its first line, that it put the line back in step, and
// nothing else but the replies it discarded on the way.
void ExpectPutBackInStep(const std::string& err) {
  std::istringstream lines(StripLogTimes(err));
  std::string line;
  std::getline(lines, line);
  EXPECT_TRUE(line.starts_with("an earlier run left the module's line owing ") &&
              line.ends_with(" before the first command"))
      << err;
  while (std::getline(lines, line)) EXPECT_TRUE(line.starts_with("discarded a reply owed to an earlier run: ")) << err;
}

enum class Program { Keyprn, Keyreq, Load };
enum class Death { Kill, KillGroup, Quit };
enum class Start { AfterDeath, WaitingOnTheLock };

struct Case {
  const char* name;
  Program dead;
  size_t sent;  // the dead run is killed once the module has this many of its commands
  Death death;
  Program next;
  Start start;
  int delay_ms;  // the module's delay before every reply
};

// The delays: the dead run's reply lands while the next run starts, or well
// after the next run's first command would have gone out. A next run that
// queues for the lock needs the longer one to be queued before the death.
constexpr int kEarly = 100, kLate = 300;

const Case kCases[] = {
    {"ListingKilledThenListing", Program::Keyprn, 2, Death::Kill, Program::Keyprn, Start::AfterDeath, kLate},
    {"ListingGroupKilledThenRequestWaiting", Program::Keyprn, 2, Death::KillGroup, Program::Keyreq,
     Start::WaitingOnTheLock, kLate},
    {"ListingQuitThenLoad", Program::Keyprn, 3, Death::Quit, Program::Load, Start::AfterDeath, kEarly},
    {"RequestKilledThenRequest", Program::Keyreq, 1, Death::Kill, Program::Keyreq, Start::AfterDeath, kLate},
    {"RequestQuitThenListingWaiting", Program::Keyreq, 1, Death::Quit, Program::Keyprn, Start::WaitingOnTheLock, kLate},
    {"RequestGroupKilledThenLoadWaiting", Program::Keyreq, 1, Death::KillGroup, Program::Load, Start::WaitingOnTheLock,
     kLate},
    {"ReservationKilledThenLoadWaiting", Program::Load, 1, Death::Kill, Program::Load, Start::WaitingOnTheLock, kLate},
    {"ReservationQuitThenListing", Program::Load, 1, Death::Quit, Program::Keyprn, Start::AfterDeath, kLate},
    {"ReservationGroupKilledThenRequest", Program::Load, 1, Death::KillGroup, Program::Keyreq, Start::AfterDeath,
     kEarly},
    {"KeyLineKilledThenRequestWaiting", Program::Load, 2, Death::Kill, Program::Keyreq, Start::WaitingOnTheLock, kLate},
    {"KeyLineGroupKilledThenLoad", Program::Load, 2, Death::KillGroup, Program::Load, Start::AfterDeath, kEarly},
    {"KeyLineQuitThenListingWaiting", Program::Load, 2, Death::Quit, Program::Keyprn, Start::WaitingOnTheLock, kLate},
    {"FinishKilledThenListing", Program::Load, 3, Death::Kill, Program::Keyprn, Start::AfterDeath, kEarly},
    {"FinishGroupKilledThenLoadWaiting", Program::Load, 3, Death::KillGroup, Program::Load, Start::WaitingOnTheLock,
     kLate},
    {"FinishQuitThenRequest", Program::Load, 3, Death::Quit, Program::Keyreq, Start::AfterDeath, kLate},
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// Two public keys with their requests and one-key responses, made once per
// suite on a quick simulator (the module's request depends on the public key
// alone), and the key file the simulators start from.
struct Inputs {
  static void Make() {
    files = new TempDir;
    const std::string original = testsupport::Source("examples/kmc-public-key.txt");
    std::string text = base::ReadFile(original).first;
    const size_t body = text.find('\n') + 1;
    text[body] = text[body] == 'A' ? 'B' : 'A';  // another key of the same form
    const std::string keys[2] = {original, files->Write("other-key.txt", text)};
    key_file = files->Write("keys.toml", kKeys);
    Sim sim({"--unix", files->path() + "/module.sock", key_file});
    ASSERT_TRUE(sim.ready()) << sim.log();
    testsupport::WriteSettings(*files, "device = \"" + sim.address() + "\"\n");
    for (int i = 0; i < 2; ++i) {
      public_key[i] = keys[i];
      auto made = testsupport::Run({testsupport::Bin("merik-keyreq"), keys[i]}, files->path());
      ASSERT_EQ(made.status, 0) << made.err;
      request[i] = made.out;
      auto answered = testsupport::Run({testsupport::Bin("merik-sim"), "respond", "--count", "1",
                                        files->Write("request" + std::to_string(i), made.out)},
                                       files->path());
      ASSERT_EQ(answered.status, 0) << answered.err;
      response[i] = files->Write("response" + std::to_string(i), answered.out);
    }
    ASSERT_NE(request[0], request[1]);
  }
  static void Drop() { delete files; }

  // The command line of `program`; `which` picks the public key or response (0 or 1).
  static std::vector<std::string> Argv(Program program, int which) {
    switch (program) {
      case Program::Keyprn: return {testsupport::Bin("merik-keyprn")};
      case Program::Keyreq: return {testsupport::Bin("merik-keyreq"), public_key[which]};
      case Program::Load: return {testsupport::Bin("merik-load"), response[which]};
    }
    return {};
  }

  static inline TempDir* files = nullptr;
  static inline std::string key_file, public_key[2], request[2], response[2];
};

class StaleReply : public ::testing::TestWithParam<Case> {
 protected:
  static void SetUpTestSuite() { Inputs::Make(); }
  static void TearDownTestSuite() { Inputs::Drop(); }

  void SetUp() override {
    sim_ = std::make_unique<Sim>(std::vector<std::string>{"--serial", dir_.path() + "/ttySIM", "--record", record_,
                                                          "--delay", std::to_string(GetParam().delay_ms),
                                                          Inputs::key_file});
    ASSERT_TRUE(sim_->ready()) << sim_->log();
    testsupport::WriteSettings(dir_, "device = \"" + sim_->address() + "\"\n");
  }

  static std::vector<std::string> Argv(Program program, int which) { return Inputs::Argv(program, which); }

  // The commands the module received. A lone carriage return is none: the
  // next run sends one when the dead run may have been killed between its
  // last write and marking that write whole, which a kill can always hit.
  size_t Commands() const {
    std::ifstream in(record_);
    size_t n = 0;
    for (std::string line; std::getline(in, line);) n += !line.empty();
    return n;
  }

  TempDir dir_;
  std::string record_ = dir_.path() + "/commands.txt";
  std::unique_ptr<Sim> sim_;
};

TEST_P(StaleReply, TheNextRunReadsOnlyItsOwnReplies) {
  const Case& c = GetParam();
  // The dead run works with the other key (1), the next with the first (0): a
  // request or a slot of the dead run is never taken for the next run's own.
  Child dead(Argv(c.dead, 1), dir_.path(), Child::Stream::Captured, Child::Stream::Captured,
             /*own_group=*/c.death == Death::KillGroup);
  std::unique_ptr<Child> next;
  if (c.start == Start::WaitingOnTheLock) {
    // Once the dead run holds the line, the next one queues for it.
    ASSERT_TRUE(Await([&] { return Commands() >= 1; })) << sim_->log();
    next = std::make_unique<Child>(Argv(c.next, 0), dir_.path());
    ASSERT_TRUE(Await([&] { return WaitsForLock(next->pid()); }));
  }
  ASSERT_TRUE(Await([&] { return Commands() >= c.sent; })) << sim_->log();
  switch (c.death) {
    case Death::Kill: kill(dead.pid(), SIGKILL); break;
    case Death::KillGroup: kill(-dead.pid(), SIGKILL); break;
    case Death::Quit: kill(dead.pid(), SIGQUIT); break;
  }
  ASSERT_TRUE(Await([&] { return Dead(dead.pid()); }));
  ASSERT_EQ(Commands(), c.sent) << "killed while its reply to command " << c.sent << " was on the way";
  if (!next) next = std::make_unique<Child>(Argv(c.next, 0), dir_.path());
  auto died = dead.Wait();
  auto result = next->Wait();
  EXPECT_EQ(died.status, 128 + (c.death == Death::Quit ? SIGQUIT : SIGKILL));
  EXPECT_EQ(died.out, "");
  EXPECT_EQ(WithoutEmulatorLines(StripLogTimes(died.err)), "");
  // A request or a load sends its own commands once each, after the query that
  // puts the line back in step (a listing's count depends on the slots the
  // dead run left).
  if (c.next != Program::Keyprn) {
    EXPECT_EQ(Commands(), c.sent + 1 + (c.next == Program::Keyreq ? 1 : 3));
  }

  EXPECT_EQ(result.status, 0) << result.err;
  ExpectPutBackInStep(result.err);
  switch (c.next) {
    case Program::Keyreq: EXPECT_EQ(result.out, Inputs::request[0]) << "the request made for its own public key"; break;
    case Program::Load: EXPECT_EQ(result.out, ""); break;
    case Program::Keyprn: break;  // compared with a listing below
  }

  // A listing on a line now in step shows what the module holds.
  auto listing = testsupport::Run({testsupport::Bin("merik-keyprn")}, dir_.path());
  ASSERT_EQ(listing.status, 0) << listing.err;
  // The key of the module's file, the dead run's if its finish reached the
  // module, and the next run's if it loaded.
  const bool dead_loaded = c.dead == Program::Load && c.sent == 3;
  const size_t keys = 1 + (dead_loaded ? 1 : 0) + (c.next == Program::Load ? 1 : 0);
  EXPECT_EQ(CountLines(listing.out), 1 + keys) << listing.out;

  if (c.next == Program::Keyprn) {
    EXPECT_EQ(result.out, listing.out);
  }
}

INSTANTIATE_TEST_SUITE_P(Deaths, StaleReply, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// The deaths that took the line's guarantee when it rested on a helper process
// and a clock, each followed by a listing, a request and a load. The dead
// run's reply is held back until the next run's first command has arrived
// (later than any bound a clock could set), or never comes whole.
enum class Kill {
  ByName,     // every process of the program's name (the run and all it started)
  Session,    // every process of the run's session
  LateReply,  // SIGKILL; the reply comes only after the next run has started
  CutWrite,   // SIGKILL while a long command is half written, the module not reading
  CrInside,   // no kill: a raw carriage return inside the reply ends the run
};

struct DeathCase {
  const char* name;
  Kill kill;
  Program next;
};

const DeathCase kDeathCases[] = {
    {"KilledByNameThenListing", Kill::ByName, Program::Keyprn},
    {"KilledByNameThenRequest", Kill::ByName, Program::Keyreq},
    {"KilledByNameThenLoad", Kill::ByName, Program::Load},
    {"SessionKilledThenListing", Kill::Session, Program::Keyprn},
    {"SessionKilledThenRequest", Kill::Session, Program::Keyreq},
    {"SessionKilledThenLoad", Kill::Session, Program::Load},
    {"LateReplyThenListing", Kill::LateReply, Program::Keyprn},
    {"LateReplyThenRequest", Kill::LateReply, Program::Keyreq},
    {"LateReplyThenLoad", Kill::LateReply, Program::Load},
    {"CutWriteThenListing", Kill::CutWrite, Program::Keyprn},
    {"CutWriteThenRequest", Kill::CutWrite, Program::Keyreq},
    {"CutWriteThenLoad", Kill::CutWrite, Program::Load},
    {"CarriageReturnInsideThenListing", Kill::CrInside, Program::Keyprn},
    {"CarriageReturnInsideThenRequest", Kill::CrInside, Program::Keyreq},
    {"CarriageReturnInsideThenLoad", Kill::CrInside, Program::Load},
};

void PrintTo(const DeathCase& c, std::ostream* out) { *out << c.name; }

// SIGKILL to every process for which `pick` holds.
template <typename Pick>
void KillEvery(Pick pick) {
  for (const testsupport::ProcessInfo& process : testsupport::Processes())
    if (pick(process)) kill(process.pid, SIGKILL);
}

class AnyDeath : public ::testing::TestWithParam<DeathCase> {
 protected:
  static void SetUpTestSuite() {
    Inputs::Make();
    files_ = new TempDir;
    // A public key far longer than the line's buffers: its command cannot be
    // written while the module reads nothing.
    std::string body(60000, 'K');
    long_key_ = files_->Write("long-key.txt", "--STS:KMC.PUBKEY.1 BEGINS--\n" + body + "\n--STS:KMC.PUBKEY.1 ENDS--\n");
  }
  static void TearDownTestSuite() {
    delete files_;
    Inputs::Drop();
  }

  static TempDir* files_;
  static std::string long_key_;
  TempDir dir_;
  std::string record_ = dir_.path() + "/commands.txt";
};

TempDir* AnyDeath::files_ = nullptr;
std::string AnyDeath::long_key_;

TEST_P(AnyDeath, TheNextRunReadsOnlyItsOwnReplies) {
  const DeathCase& c = GetParam();
  auto argv = Inputs::Argv;

  std::vector<std::string> faults;
  std::vector<std::string> dead_argv;
  size_t sent = 0;  // the dead run's commands the module has whole when it dies
  switch (c.kill) {
    case Kill::ByName: faults = {"--late-reply", "2"}, dead_argv = argv(Program::Load, 1), sent = 2; break;
    case Kill::Session:
      faults = {"--late-reply", "2"}, dead_argv = argv(Program::Keyprn, 1), sent = 2;
      dead_argv.insert(dead_argv.begin(), "/usr/bin/setsid");  // its own session, the same process
      break;
    case Kill::LateReply: faults = {"--late-reply", "1"}, dead_argv = argv(Program::Keyreq, 1), sent = 1; break;
    case Kill::CutWrite:
      faults = {"--stop-reading", "1:1500"}, dead_argv = {testsupport::Bin("merik-keyreq"), long_key_}, sent = 0;
      break;
    case Kill::CrInside: faults = {"--cr-inside", "1"}, dead_argv = argv(Program::Keyreq, 1), sent = 1; break;
  }
  std::vector<std::string> sim_args = {"--serial", dir_.path() + "/ttySIM", "--record", record_};
  sim_args.insert(sim_args.end(), faults.begin(), faults.end());
  sim_args.push_back(Inputs::key_file);
  Sim sim(sim_args);
  ASSERT_TRUE(sim.ready()) << sim.log();
  testsupport::WriteSettings(dir_, "device = \"" + sim.address() + "\"\n");
  auto commands = [this] {
    std::ifstream in(record_);
    size_t n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
  };

  Child dead(dead_argv, dir_.path());
  const int pid = dead.pid();
  switch (c.kill) {
    case Kill::ByName:
      ASSERT_TRUE(Await([&] { return commands() >= sent; })) << sim.log();
      KillEvery([pid](const testsupport::ProcessInfo& p) {
        return p.name == "merik-load" && (p.pid == pid || p.parent == pid);
      });
      break;
    case Kill::Session:
      ASSERT_TRUE(Await([&] { return commands() >= sent; })) << sim.log();
      KillEvery([pid](const testsupport::ProcessInfo& p) { return p.session == pid; });
      break;
    case Kill::LateReply:
      ASSERT_TRUE(Await([&] { return commands() >= sent; })) << sim.log();
      kill(pid, SIGKILL);
      break;
    case Kill::CutWrite:
      // Once the module has stopped reading, the long command cannot be wholly written.
      ASSERT_TRUE(Await([&] { return sim.log().find("stopped reading") != std::string::npos; })) << sim.log();
      kill(pid, SIGKILL);
      break;
    case Kill::CrInside: break;
  }
  auto died = dead.Wait();
  if (c.kill == Kill::CrInside) {
    EXPECT_EQ(died.status, 1);
    EXPECT_NE(died.err.find("malformed reply: "), std::string::npos) << died.err;
  } else {
    EXPECT_EQ(died.status, 128 + SIGKILL) << died.err;
  }
  EXPECT_EQ(died.out, "");
  EXPECT_EQ(commands(), sent) << "the dead run's last command is owed its reply";

  auto result = testsupport::Run(argv(c.next, 0), dir_.path());
  EXPECT_EQ(result.status, 0) << result.err;
  ExpectPutBackInStep(result.err);
  switch (c.next) {
    case Program::Keyreq: EXPECT_EQ(result.out, Inputs::request[0]) << "the request made for its own public key"; break;
    case Program::Load: EXPECT_EQ(result.out, ""); break;
    case Program::Keyprn: break;
  }
  auto listing = testsupport::Run(argv(Program::Keyprn, 0), dir_.path());
  ASSERT_EQ(listing.status, 0) << listing.err;
  EXPECT_EQ(listing.err, "");
  EXPECT_EQ(CountLines(listing.out), 2u + (c.next == Program::Load ? 1 : 0)) << listing.out;
  if (c.next == Program::Keyprn) {
    EXPECT_EQ(result.out, listing.out);
  }
}

INSTANTIATE_TEST_SUITE_P(AnyDeath, AnyDeath, ::testing::ValuesIn(kDeathCases),
                         [](const ::testing::TestParamInfo<DeathCase>& info) { return std::string(info.param.name); });

// The processes other than this one that hold `path` open.
std::vector<std::string> Holders(const std::string& path) {
  std::vector<std::string> holders;
  const std::string self = std::to_string(getpid());
  for (const auto& proc : std::filesystem::directory_iterator("/proc")) {
    const std::string pid = proc.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos || pid == self) continue;
    std::error_code ec;
    for (const auto& fd : std::filesystem::directory_iterator(proc.path() / "fd", ec)) {
      std::error_code link_ec;
      if (std::filesystem::read_symlink(fd.path(), link_ec).string() == path) holders.push_back(pid);
    }
  }
  return holders;
}

// A run that ends normally leaves nothing behind: no process of its own (none
// that a stop of the process, SIGSTOP included, could keep waiting at the end),
// its streams end with it (the test would time out otherwise), no process
// holds the line, the lock is free, and the line's mark, owing nothing, is gone.
TEST(Line, NothingOutlivesANormalRun) {
  testsupport::Peer peer(testsupport::Peer::Kind::Pty, testsupport::Table({{"SM?GL", {}}}, false));
  TempDir dir;
  testsupport::WriteSettings(dir, "device = \"" + peer.device() + "\"\n");
  for (const char* program : {"merik-keyprn", "merik-keyreq"}) {
    // merik-keyreq ends with its own error (the module does not know the
    // command): a run that fails normally closes the link too.
    Child run({testsupport::Bin(program), testsupport::Source("examples/kmc-public-key.txt")}, dir.path());
    auto result = run.Wait();
    EXPECT_EQ(result.status, program == std::string("merik-keyprn") ? 0 : 1) << result.err;
    EXPECT_EQ(result.err.find("[test support"), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("owed"), std::string::npos) << result.err;
    EXPECT_EQ(Holders(peer.device()), std::vector<std::string>{}) << program;
    struct stat line_stat {};
    ASSERT_EQ(stat(peer.device().c_str(), &line_stat), 0);
    for (const std::string& mark : sts6::MarkPaths(line_stat.st_rdev))
      EXPECT_FALSE(std::filesystem::exists(mark)) << program;
    int line = open(peer.device().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(line, 0);
    EXPECT_EQ(flock(line, LOCK_EX | LOCK_NB), 0) << program;
    close(line);
  }
}

// The last line of defence: a reply whose identifier names another command of
// the protocol is discarded with one log line; the wait for the real one is
// bounded.
TEST(ReplyIdentifier, AReplyToAnotherCommandIsDiscarded) {
  const std::string kRequest = "VKREQ1;MOD=TEST;KMC=KMC-TEST";
  const std::string kAnswer = testsupport::Reply("SM!KC", 0, {"N1", "P" + kRequest});
  const std::string kStale = testsupport::Reply("SM!GL", 0, {"P1"});
  struct Case {
    std::string name;
    std::string answer;  // to the request command
    bool discarded;      // a stale reply was logged and discarded
    bool answered;       // the request comes through
  };
  const Case cases[] = {
      {"the answer", kAnswer, false, true},
      {"another command's reply first", kStale + kAnswer, true, true},
      {"a module's own identifier", testsupport::Reply("MOD01", 0, {"N1", "P" + kRequest}), false, true},
      {"another command's reply, then nothing", kStale, true, false},
  };
  std::string expected_out;
  for (const Case& c : cases) {
    testsupport::Peer peer(testsupport::Peer::Kind::Pty, [&c](const std::string&) { return c.answer; });
    TempDir dir;
    testsupport::WriteSettings(dir, "device = \"" + peer.device() + "\"\n");
    auto result = testsupport::Run(
        {testsupport::Bin("merik-keyreq"), testsupport::Source("examples/kmc-public-key.txt")}, dir.path());
    const std::string discard =
        c.discarded ? "discarded a reply to another command: \"" + kStale.substr(0, kStale.size() - 1) + "\\r\"\n" : "";
    if (c.answered) {
      EXPECT_EQ(result.status, 0) << c.name << ": " << result.err;
      EXPECT_EQ(StripLogTimes(result.err), discard) << c.name;
      if (expected_out.empty()) expected_out = result.out;
      EXPECT_EQ(result.out, expected_out) << c.name;
      EXPECT_NE(result.out.find("BEGINS"), std::string::npos) << c.name;
    } else {
      EXPECT_EQ(result.status, 1) << c.name;
      EXPECT_EQ(result.out, "") << c.name;
      EXPECT_EQ(StripLogTimes(result.err),
                discard + "still waiting for the reply to SM?KC after 5 s: nothing of it has come\n" +
                    "recv error no reply within 10 s after a reply to another command was discarded\n")
          << c.name;
    }
    EXPECT_EQ(peer.commands().size(), 1u) << c.name;
  }
}

// The commands a simulator recorded so far.
size_t Recorded(const std::string& record) {
  std::ifstream in(record);
  size_t n = 0;
  for (std::string line; std::getline(in, line);) n += !line.empty();
  return n;
}

// A key management centre's name holding every command's letters in the
// identifier form `form` ("SMA", "SM!", "SM-"): inside words, as "PRISM-GLOBAL"
// holds "SM-GL", or standing alone with a status after them.
std::string LettersInName(const std::string& form, bool glued) {
  std::string name;
  for (const char* code : {"GL", "KQ", "GA", "KC", "KR", "KL", "KF"})
    name += glued ? "PRI" + form + code + "OBAL" : form + code + "00 ";
  return name;
}

struct LateCase {
  std::string name;
  std::string form;
  bool glued;
  Program next;
};

void PrintTo(const LateCase& c, std::ostream* out) { *out << c.name; }

std::vector<LateCase> LateCases() {
  std::vector<LateCase> cases;
  const std::pair<const char*, const char*> forms[] = {{"A", "SMA"}, {"Bang", "SM!"}, {"Dash", "SM-"}};
  const std::pair<const char*, Program> nexts[] = {
      {"Request", Program::Keyreq}, {"Listing", Program::Keyprn}, {"Load", Program::Load}};
  for (const auto& [form_name, form] : forms)
    for (bool glued : {true, false})
      for (const auto& [next_name, next] : nexts)
        cases.push_back({std::string(form_name) + (glued ? "Glued" : "Alone") + "Then" + next_name, form, glued, next});
  return cases;
}

// A dead listing's slot query is answered late, after the next run's query
// that puts the line back in step has gone out, and the slot's centre is named
// with the letters of every command: only the query's own reply, one that
// starts where a reply starts, ends the wait.
class LateReplyFields : public ::testing::TestWithParam<LateCase> {
 protected:
  static void SetUpTestSuite() { Inputs::Make(); }
  static void TearDownTestSuite() { Inputs::Drop(); }
};

TEST_P(LateReplyFields, OnlyTheQuerysOwnReplyPutsTheLineBackInStep) {
  const LateCase& c = GetParam();
  TempDir dir;
  std::string keys = kKeys;
  const std::string kmc = "kmc = \"KMC-NORTH01\"";
  keys.replace(keys.find(kmc), kmc.size(), "kmc = \"" + LettersInName(c.form, c.glued) + "\"");
  const std::string record = dir.path() + "/commands.txt";
  // The second reply (the dead listing's slot query) comes only with the next command.
  Sim sim({"--serial", dir.path() + "/ttySIM", "--record", record, "--late-reply", "2", dir.Write("keys.toml", keys)});
  ASSERT_TRUE(sim.ready()) << sim.log();
  testsupport::WriteSettings(dir, "device = \"" + sim.address() + "\"\n");
  Child dead(Inputs::Argv(Program::Keyprn, 1), dir.path());
  ASSERT_TRUE(Await([&] { return Recorded(record) >= 2; })) << sim.log();
  kill(dead.pid(), SIGKILL);
  dead.Wait();

  auto result = testsupport::Run(Inputs::Argv(c.next, 0), dir.path());
  EXPECT_EQ(result.status, 0) << result.err;
  ExpectPutBackInStep(result.err);
  if (c.next == Program::Keyreq) {
    EXPECT_EQ(result.out, Inputs::request[0]);
  }
  if (c.next == Program::Load) {
    EXPECT_EQ(result.out, "");
  }
  auto listing = testsupport::Run(Inputs::Argv(Program::Keyprn, 0), dir.path());
  ASSERT_EQ(listing.status, 0) << listing.err;
  EXPECT_EQ(listing.err, "");
  EXPECT_EQ(CountLines(listing.out), 2u + (c.next == Program::Load ? 1 : 0)) << listing.out;
  if (c.next == Program::Keyprn) {
    EXPECT_EQ(result.out, listing.out);
  }
}

INSTANTIATE_TEST_SUITE_P(Letters, LateReplyFields, ::testing::ValuesIn(LateCases()),
                         [](const ::testing::TestParamInfo<LateCase>& info) { return info.param.name; });

// Three runs die one after another on a slow module, each while its query
// that puts the line back in step is unanswered, until every read-only query
// is owed a reply. The module answers them all in the end: the next run reads
// past them to its own and goes on, with no person needed.
TEST(Chain, DeathsOnASlowModuleNeverLeaveTheLineRefused) {
  Inputs::Make();
  TempDir dir;
  const std::string record = dir.path() + "/commands.txt";
  Sim sim({"--serial", dir.path() + "/ttySIM", "--record", record, "--delay", "700", Inputs::key_file});
  ASSERT_TRUE(sim.ready()) << sim.log();
  testsupport::WriteSettings(dir, "device = \"" + sim.address() + "\"\n");
  for (size_t sent = 1; sent <= 3; ++sent) {
    Child dead(Inputs::Argv(Program::Keyreq, 1), dir.path());
    ASSERT_TRUE(Await([&] { return Recorded(record) >= sent; })) << sim.log();
    kill(dead.pid(), SIGKILL);
    dead.Wait();
  }
  auto result = testsupport::Run(Inputs::Argv(Program::Keyreq, 0), dir.path());
  EXPECT_EQ(result.status, 0) << result.err;
  ExpectPutBackInStep(result.err);
  EXPECT_EQ(result.out, Inputs::request[0]);
  auto listing = testsupport::Run(Inputs::Argv(Program::Keyprn, 0), dir.path());
  EXPECT_EQ(listing.status, 0) << listing.err;
  EXPECT_EQ(listing.err, "");
  Inputs::Drop();
}

// A run that finds the line taken says so once, after about a second, and
// takes the line when it is free.
TEST(Line, AWaitForTheLineIsSaid) {
  testsupport::Peer peer(testsupport::Peer::Kind::Pty, testsupport::Table({{"SM?GL", {}}}, false));
  TempDir dir;
  testsupport::WriteSettings(dir, "device = \"" + peer.device() + "\"\n");
  const int held = open(peer.device().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  Child run({testsupport::Bin("merik-keyprn")}, dir.path());
  ASSERT_TRUE(Await([&] { return WaitsForLock(run.pid()); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  close(held);
  auto result = run.Wait();
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(StripLogTimes(result.err), "waiting for the line, held by another run\n");
}

// A reply still incomplete after some seconds gets one line that says what the
// run waits for; the wait itself goes on.
TEST(Line, ASlowOrUnendedReplyIsSaid) {
  const std::string reply = testsupport::Reply("SM!GL", 0, {});
  {
    testsupport::Peer peer(testsupport::Peer::Kind::Pty, [&reply](const std::string&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5500));
      return reply;
    });
    TempDir dir;
    testsupport::WriteSettings(dir, "device = \"" + peer.device() + "\"\n");
    auto result = testsupport::Run({testsupport::Bin("merik-keyprn")}, dir.path());
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(StripLogTimes(result.err), "still waiting for the reply to SM?GL after 5 s: nothing of it has come\n");
  }
  // The carriage return lost: the run waits on, having said so.
  testsupport::Peer peer(testsupport::Peer::Kind::Pty,
                         [&reply](const std::string&) { return reply.substr(0, reply.size() - 1); });
  TempDir dir;
  testsupport::WriteSettings(dir, "device = \"" + peer.device() + "\"\n");
  Child run({testsupport::Bin("merik-keyprn")}, dir.path());
  std::this_thread::sleep_for(std::chrono::milliseconds(5800));
  kill(run.pid(), SIGTERM);
  auto result = run.Wait();
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(StripLogTimes(result.err)
                  .starts_with("still waiting for the reply to SM?GL after 5 s: " + std::to_string(reply.size() - 1) +
                               " bytes of it have come, without the carriage return that ends it\n"))
      << result.err;
}

// Runs of several users of one line: root, operators in the line's group, a
// service's user in that group; and users who may not use it. The test runs
// in a mount namespace of its own with a fresh memory file system on /run, so
// it never meets another run's marks; the other users' runs go through setpriv.
constexpr gid_t kLineGroup = 20;  // dialout, the group of a module's serial device
constexpr uid_t kOperator = 2001, kOtherOperator = 2002, kServiceUser = 61234, kOutsider = 3000;

// `argv` run as `uid` (root: as it is), in the line's group or not, without a runtime directory.
std::vector<std::string> As(uid_t uid, bool in_group, std::vector<std::string> argv) {
  if (uid == 0) return argv;
  const std::string id = std::to_string(uid);
  std::vector<std::string> all = {"/usr/bin/setpriv",
                                  "--reuid=" + id,
                                  "--regid=" + id,
                                  in_group ? "--groups=" + std::to_string(kLineGroup) : "--clear-groups",
                                  "--",
                                  "/usr/bin/env",
                                  "-u",
                                  "XDG_RUNTIME_DIR"};
  all.insert(all.end(), argv.begin(), argv.end());
  return all;
}

class LineUsers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (geteuid() != 0) return;
    Inputs::Make();
    chmod(Inputs::files->path().c_str(), 0755);
  }
  static void TearDownTestSuite() {
    if (Inputs::files) Inputs::Drop();
    Inputs::files = nullptr;
  }

  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "runs the programs as other users through setpriv: needs root";
    if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/setpriv";
    if (unshare(CLONE_NEWNS) != 0) GTEST_SKIP() << "no mount namespace of its own: " << strerror(errno);
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("merik-test", "/run", "tmpfs", 0, "mode=0755") != 0)
      GTEST_SKIP() << "no memory file system of its own on /run: " << strerror(errno);
    ASSERT_EQ(mkdir("/run/lock", 01777), 0);
    ASSERT_EQ(chmod("/run/lock", 01777), 0);
    MakeMarkDir();
    chmod(dir_.path().c_str(), 0755);
  }

  // As the package makes it: root's, of the line's group, mode 2770.
  static void MakeMarkDir() {
    ASSERT_EQ(mkdir("/run/merik", 0), 0);
    ASSERT_EQ(chown("/run/merik", 0, kLineGroup), 0);
    ASSERT_EQ(chmod("/run/merik", 02770), 0);
  }

  // A line of the module that every user of the line's group may open.
  static void OpenToTheGroup(const std::string& device) {
    ASSERT_EQ(chown(device.c_str(), 0, kLineGroup), 0);
    ASSERT_EQ(chmod(device.c_str(), 0660), 0);
  }

  static std::string MarkOf(const std::string& device) {
    struct stat line {};
    EXPECT_EQ(stat(device.c_str(), &line), 0);
    return sts6::MarkPath(line.st_rdev);
  }

  static std::vector<std::string> Entries(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) names.push_back(entry.path().string());
    return names;
  }

  TempDir dir_;
};

// A mark left by any user who may open the line is honoured by every other:
// the line is put back in step and the run goes on.
TEST_F(LineUsers, AMarkOfAnyUserOfTheLineIsHonouredByEveryOther) {
  struct Case {
    const char* name;
    uid_t dead, next;
  };
  const Case cases[] = {
      {"operator, then root", kOperator, 0},
      {"root, then operator", 0, kOperator},
      {"operator, then another operator", kOperator, kOtherOperator},
      {"the watch's user, then operator", kServiceUser, kOperator},
      {"operator, then the watch's user", kOperator, kServiceUser},
  };
  for (const Case& c : cases) {
    TempDir dir;
    chmod(dir.path().c_str(), 0755);
    const std::string record = dir.path() + "/commands.txt";
    Sim sim({"--serial", dir.path() + "/ttySIM", "--record", record, "--delay", "300", Inputs::key_file});
    ASSERT_TRUE(sim.ready()) << sim.log();
    OpenToTheGroup(sim.address());
    testsupport::WriteSettings(dir, "device = \"" + sim.address() + "\"\n");
    Child dead(As(c.dead, true, Inputs::Argv(Program::Keyreq, 1)), dir.path());
    ASSERT_TRUE(Await([&] { return Recorded(record) >= 1; })) << c.name << sim.log();
    kill(dead.pid(), SIGKILL);
    dead.Wait();
    // The mark is the line group's to read and write.
    struct stat mark {};
    ASSERT_EQ(stat(MarkOf(sim.address()).c_str(), &mark), 0) << c.name;
    EXPECT_EQ(mark.st_gid, kLineGroup) << c.name;
    EXPECT_EQ(mark.st_mode & 07777, 0660u) << c.name;

    auto result = testsupport::Run(As(c.next, true, Inputs::Argv(Program::Keyreq, 0)), dir.path());
    EXPECT_EQ(result.status, 0) << c.name << ": " << result.err;
    ExpectPutBackInStep(result.err);
    EXPECT_EQ(result.out, Inputs::request[0]) << c.name;
    EXPECT_EQ(Entries("/run/merik"), std::vector<std::string>{}) << c.name << ": a mark owing nothing is gone";
  }
}

// Whatever a user who may not use the line put at a mark's name (in the
// world-writable /run/lock, or a file of such a user's among the marks) is
// never taken for a mark: it locks nobody out.
TEST_F(LineUsers, AFileNoUserOfTheLineMadeLocksNobodyOut) {
  testsupport::Peer peer(testsupport::Peer::Kind::Pty, testsupport::Table({{"SM?GL", {}}}, false));
  OpenToTheGroup(peer.device());
  testsupport::WriteSettings(dir_, "device = \"" + peer.device() + "\"\n");
  const std::string mark = MarkOf(peer.device());
  const std::string old_name = "/run/lock/" + mark.substr(mark.rfind('/') + 1);
  auto owned = [](const std::string& path) { ASSERT_EQ(lchown(path.c_str(), kOutsider, kOutsider), 0); };
  struct Case {
    const char* name;
    std::string path;
    std::function<void(const std::string&)> plant;
    bool said;  // the run says it ignored the file
  };
  const Case cases[] = {
      {"a file owing everything", mark,
       [&](const std::string& path) {
         std::string owes_all = "merik 2\n" + std::string(8, '\xff') + std::string("\x01\0\0\0\0\0\0\0", 8);
         std::ofstream(path) << owes_all;
         owned(path);
       },
       true},
      {"a pipe", mark,
       [&](const std::string& path) {
         ASSERT_EQ(mkfifo(path.c_str(), 0666), 0);
         owned(path);
       },
       true},
      {"a link", mark,
       [&](const std::string& path) {
         ASSERT_EQ(symlink("/etc/passwd", path.c_str()), 0);
         owned(path);
       },
       true},
      {"a directory", mark,
       [&](const std::string& path) {
         ASSERT_EQ(mkdir(path.c_str(), 0777), 0);
         owned(path);
       },
       true},
      {"a file the whole world may write", mark,
       [&](const std::string& path) {
         std::ofstream(path) << "merik 2\n";
         ASSERT_EQ(chmod(path.c_str(), 0666), 0);
       },
       true},
      {"a pipe at the old name in /run/lock", old_name,
       [&](const std::string& path) {
         ASSERT_EQ(mkfifo(path.c_str(), 0666), 0);
         owned(path);
       },
       false},
      {"a file at the old name in /run/lock", old_name,
       [&](const std::string& path) {
         std::ofstream(path) << "something";
         owned(path);
       },
       false},
  };
  size_t commands = 0;
  for (const Case& c : cases) {
    c.plant(c.path);
    for (uid_t user : {kOperator, uid_t{0}}) {
      auto result = testsupport::Run(As(user, true, {testsupport::Bin("merik-keyprn")}), dir_.path());
      EXPECT_EQ(result.status, 0) << c.name << ": " << result.err;
      const std::string said = c.said && user == kOperator
                                   ? "ignored " + c.path + ": no user of the line made it (user " +
                                         std::to_string(kOutsider) + ", group " + std::to_string(kOutsider) +
                                         "); a mark is made in its place\n"
                                   : "";
      if (c.path == mark && std::string(c.name) == "a file the whole world may write" && user == kOperator)
        EXPECT_TRUE(StripLogTimes(result.err).starts_with("ignored " + mark)) << result.err;
      else EXPECT_EQ(StripLogTimes(result.err), said) << c.name;
      EXPECT_EQ(peer.commands().size(), ++commands) << c.name << ": the run's own listing, no query before it";
    }
    EXPECT_EQ(Entries("/run/merik"), std::vector<std::string>{}) << c.name;
    std::filesystem::remove_all(c.path);
  }
}

// A mark directory that cannot take a mark (missing, read-only, full) gives
// one line that says what to do; nothing is sent and nothing half made is left.
TEST_F(LineUsers, AMarkDirectoryThatCannotTakeAMarkGivesOneLine) {
  testsupport::Peer peer(testsupport::Peer::Kind::Pty, testsupport::Table({{"SM?GL", {}}}, false));
  OpenToTheGroup(peer.device());
  testsupport::WriteSettings(dir_, "device = \"" + peer.device() + "\"\n");
  const std::vector<std::string> listing = {testsupport::Bin("merik-keyprn")};
  struct Case {
    const char* name;
    std::function<void()> make;
    std::string said;
  };
  const Case cases[] = {
      {"missing", [] { ASSERT_EQ(rmdir("/run/merik"), 0); },
       "can't keep the line's owed mark: /run/merik is missing and this user has no runtime directory; nothing was "
       "sent: as root, run systemd-tmpfiles --create merik.conf (the package's), or any run of root makes it\n"},
      {"read-only",
       [] { ASSERT_EQ(mount("marks", "/run/merik", "tmpfs", MS_RDONLY, "mode=2770,gid=20"), 0) << strerror(errno); },
       "can't keep the line's owed mark in /run/merik: Read-only file system; nothing was sent: the directory is "
       "read-only for this run; a service must name it in ReadWritePaths=\n"},
      {"full",
       [] {
         ASSERT_EQ(mount("marks", "/run/merik", "tmpfs", 0, "mode=2770,gid=20,size=4k"), 0) << strerror(errno);
         std::ofstream("/run/merik/filler") << std::string(4096, 'x');
       },
       "can't keep the line's owed mark in /run/merik: No space left on device; nothing was sent: its file system is "
       "full; free space there\n"},
  };
  for (const Case& c : cases) {
    c.make();
    const std::vector<std::string> before = Entries("/run/merik");
    auto result = testsupport::Run(As(kOperator, true, listing), dir_.path());
    EXPECT_EQ(result.status, 1) << c.name;
    EXPECT_EQ(StripLogTimes(result.err), c.said) << c.name;
    EXPECT_EQ(result.out, "") << c.name;
    EXPECT_EQ(peer.commands(), std::vector<std::string>{}) << c.name;
    EXPECT_EQ(Entries("/run/merik"), before) << c.name << ": nothing half made";
    umount("/run/merik");
    if (access("/run/merik", F_OK) != 0) MakeMarkDir();
  }
  // Root makes the missing directory as the package would.
  ASSERT_EQ(rmdir("/run/merik"), 0);
  auto result = testsupport::Run(listing, dir_.path());
  EXPECT_EQ(result.status, 0) << result.err;
  struct stat made {};
  ASSERT_EQ(stat("/run/merik", &made), 0);
  EXPECT_EQ(made.st_uid, 0u);
  EXPECT_EQ(made.st_gid, kLineGroup);
  EXPECT_EQ(made.st_mode & 07777, 02770u);
}

}  // namespace
