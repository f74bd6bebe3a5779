// A run that dies hard (SIGKILL, SIGQUIT, a kill of its whole process group, of
// its session or of every process of its name) while the module still owes it
// a reply, however late that reply comes: the next run on the serial line,
// started after the death or already waiting for the lock, reads only the
// answers to its own commands. The line's owed mark tells it to put the line
// back in step first, and it says so in one line.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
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
    EXPECT_FALSE(std::filesystem::exists(sts6::MarkPath(line_stat.st_rdev))) << program;
    int line = open(peer.device().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(line, 0);
    EXPECT_EQ(flock(line, LOCK_EX | LOCK_NB), 0) << program;
    close(line);
  }
}

// /run/lock is writable by every user: a mark that is a link, not a plain file,
// or another user's is refused with one line before anything is sent; one of
// this user's whose content is not a mark is taken as owing the worst.
TEST(Mark, OnlyThisUsersPlainFileIsTakenForTheMark) {
  struct Case {
    std::string name;
    std::function<void(const std::string& path)> plant;
    std::string said;  // after "can't keep the line's owed mark PATH: "; empty: the run succeeds
  };
  const Case cases[] = {
      {"a link", [](const std::string& path) { ASSERT_EQ(symlink("/tmp/elsewhere", path.c_str()), 0); },
       "it is a symbolic link"},
      {"a directory", [](const std::string& path) { ASSERT_EQ(mkdir(path.c_str(), 0755), 0); }, "Is a directory"},
      {"another user's",
       [](const std::string& path) {
         int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(fchown(fd, 12345, 12345), 0);
         close(fd);
       },
       "it belongs to user 12345, not to this user (" + std::to_string(geteuid()) +
           "); a run of that user must take the line first"},
      {"not a mark", [](const std::string& path) { std::ofstream(path) << "something else\n"; }, ""},
  };
  for (const Case& c : cases) {
    testsupport::Peer peer(testsupport::Peer::Kind::Pty, testsupport::Table({{"SM?GL", {}}}, false));
    TempDir dir;
    testsupport::WriteSettings(dir, "device = \"" + peer.device() + "\"\n");
    struct stat line_stat {};
    ASSERT_EQ(stat(peer.device().c_str(), &line_stat), 0);
    const std::string path = sts6::MarkPath(line_stat.st_rdev);
    c.plant(path);
    auto result = testsupport::Run({testsupport::Bin("merik-keyprn")}, dir.path());
    if (c.said.empty()) {
      EXPECT_EQ(result.status, 0) << c.name << ": " << result.err;
      ExpectPutBackInStep(result.err);
      EXPECT_EQ(peer.commands(), (std::vector<std::string>{"", "SM?GL", "SM?GL"})) << c.name;
    } else {
      EXPECT_EQ(result.status, 1) << c.name;
      EXPECT_EQ(StripLogTimes(result.err), "can't keep the line's owed mark " + path + ": " + c.said + "\n") << c.name;
      EXPECT_EQ(peer.commands(), std::vector<std::string>{}) << c.name;
    }
    std::filesystem::remove(path);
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
                discard + "recv error no reply within 10 s after a reply to another command was discarded\n")
          << c.name;
    }
    EXPECT_EQ(peer.commands().size(), 1u) << c.name;
  }
}

}  // namespace
