// merik-load end to end: the real program against a scripted module.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/testsupport.h"

namespace {

using testsupport::Peer;
using testsupport::Reply;
using testsupport::StripLogTimes;

using Commands = std::vector<std::string>;

// How the scripted module answers a key load.
struct Script {
  // A non-zero value makes the reservation fail, and its reply then carries no fields, whatever
  // reserve_fields holds.
  int reserve_status = 0;
  // The first field is the slot identifier. Its leading letter belongs to it, so later commands
  // carry "PSLOT1" whole, as in "SM?KFPSLOT1~".
  std::vector<std::string> reserve_fields = {"PSLOT1"};
  int failing_key = 0;  // the key load (counted from 1) answered with status 30; 0 for none
  // This matters only with sts_debug on, since the slot query is sent only then.
  int query_status = 0;
  // The load takes 26 here as done and 30 as an error, whereas 26 on the reservation stops it.
  int finish_status = 0;
};

// The reply the scripted module gives to `command`, unframed.
std::string Answer(const Script& script, int& keys, const std::string& command) {
  // The first five characters choose the reply. A shorter command matches no kind and gets the
  // last reply below, with status 30.
  std::string kind = command.substr(0, 5);
  // A failing reply carries no fields.
  if (kind == "SM?KR" && script.reserve_status) return Reply("SM!KR", script.reserve_status, {});
  if (kind == "SM?KR") return Reply("SM!KR", 0, script.reserve_fields);
  if (kind == "SM?KQ" && script.query_status) return Reply("SM!KQ", script.query_status, {});
  if (kind == "SM?KQ") return Reply("SM!KQ", 0, {"LOADING", "PKMC1", "N0", "N0", "N0", "N0"});
  // The count goes up before it is compared, so the first key load is number 1 and a failing_key
  // of 0 never matches.
  if (kind == "SM?KL") return Reply("SM!KL", ++keys == script.failing_key ? 30 : 0, {});
  if (kind == "SM?KF") return Reply("SM!KF", script.finish_status, {});
  return Reply("SM!??", 30, {});
}

// Builds the answering function for a Peer. The key count sits behind a shared pointer, so it
// lasts from one command to the next and copies of the function share it; each call to Module
// starts a new count at 0. Pass network = false for a serial peer, whose replies go out without
// the frame.
Peer::Answer Module(Script script, bool network = true) {
  auto keys = std::make_shared<int>(0);
  return [script = std::move(script), keys, network](const std::string& command) {
    std::string reply = Answer(script, *keys, command);
    return network ? testsupport::Frame(reply) : reply;
  };
}

// The source-like form in which errors show a reply with a non-zero status.
std::string Described(const std::string& id, int status, const std::string& send, const std::string& recv) {
  // The last character of recv, the carriage return that ends a reply, is replaced by a backslash
  // and an "r". Everything before it is copied unescaped, so this fits only replies that otherwise
  // print as themselves.
  std::string escaped = recv.substr(0, recv.size() - 1) + "\\r";
  // The body is fixed as empty because the scripted module sends no fields with a failing status.
  return "sts6.Response{ID:\"" + id + "\", Status:" + std::to_string(status) + ", Send:\"" + send + "\", Recv:\"" +
         escaped + "\", Body:[]string{}}";
}

// A working directory whose settings name the peer.
struct Workdir {
  testsupport::TempDir dir;
  // The peer must exist first, since its device name goes into the settings. Text in `extra`
  // follows as further settings lines and brings its own line ends, such as "sts_debug = true\n".
  explicit Workdir(const Peer& peer, const std::string& extra = "") {
    testsupport::WriteSettings(dir, "device = \"" + peer.device() + "\"\n" + extra);
  }
  // Runs merik-load with the temporary directory as its working directory, so that it picks up the
  // settings written there.
  testsupport::Result Load(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {testsupport::Bin("merik-load")};
    argv.insert(argv.end(), args.begin(), args.end());
    return testsupport::Run(argv, dir.path());
  }
};

using Clock = std::chrono::steady_clock;

// Rounds down to whole milliseconds, so a lower bound checked on the result also holds for the
// exact time.
long Millis(Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

TEST(Load, ReservesLoadsEachKeyAndFinishes) {
  Peer peer(Peer::Kind::Unix, Module({}));
  Workdir work(peer);
  // The request line loses only its line end. In the first key line "~", the control character and
  // the two bytes of the accented letter are dropped, so "KEY1 a~b..." is sent as "KEY1 ab".
  // "#KEY9" counts as a comment, which leaves two key loads.
  std::string file =
      work.dir.Write("resp.txt", "REQ 1\r\n# keys for KMC1\r\nKEY1 a~b\x01\xC3\xA9\r\n\r\n#KEY9\r\nKEY2\r\n\r\n");
  // The measured time also includes starting the program, so only a minimum can be checked: one
  // reservation and two keys make three pauses, at least 90 ms.
  auto start = Clock::now();
  auto result = work.Load({file});
  auto took = Clock::now() - start;
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(peer.commands(), (Commands{"SM?KRPREQ 1~", "SM?KLPSLOT1~PKEY1 ab~", "SM?KLPSLOT1~PKEY2~", "SM?KFPSLOT1~"}));
  // A pause after the reservation and after each key load; none for comments and empty lines.
  EXPECT_GE(Millis(took), 3 * 30);
}

TEST(Load, TheSlotIdentifierGoesBackAsTheModuleSentIt) {
  // Unlike key lines, the identifier is not filtered: a space, another leading letter, bytes
  // outside ASCII and even a carriage return must come back unchanged. The second reserved field,
  // "N3", must not show up in any command.
  for (const std::string& slot : {std::string("PSlot A"), std::string("N17"), std::string("Psl\xC3\xA9t\r")}) {
    Peer peer(Peer::Kind::Unix, Module({.reserve_fields = {slot, "N3"}}));
    Workdir work(peer);
    auto result = work.Load({work.dir.Write("resp.txt", "REQ\nKEY1\n")});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(peer.commands(), (Commands{"SM?KRPREQ~", "SM?KL" + slot + "~PKEY1~", "SM?KF" + slot + "~"}));
  }
}

TEST(Load, FirstLineIsSentWhateverItHolds) {
  struct Case {
    std::string file;
    Commands commands;
  };
  // The rules for comments and empty lines start at the second line: a leading "#" is sent as the
  // request, and an empty first line gives the bare "SM?KRP~". The first case also shows that a
  // last line without a line end still counts as a key.
  const std::vector<Case> cases = {
      {"# not a comment\nKEY1", {"SM?KRP# not a comment~", "SM?KLPSLOT1~PKEY1~", "SM?KFPSLOT1~"}},
      {"\nKEY1\n", {"SM?KRP~", "SM?KLPSLOT1~PKEY1~", "SM?KFPSLOT1~"}},
      {"REQ\n#one\n\nKEY1\n#two\n", {"SM?KRPREQ~", "SM?KLPSLOT1~PKEY1~", "SM?KFPSLOT1~"}},
  };
  for (const Case& c : cases) {
    Peer peer(Peer::Kind::Unix, Module({}));
    Workdir work(peer);
    auto result = work.Load({work.dir.Write("resp.txt", c.file)});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(peer.commands(), c.commands) << testing::PrintToString(c.file);
  }
}

// A file without a key line would reserve a slot and finish it empty (or, when
// empty, finish a slot named by nothing): it is refused before anything is sent.
TEST(Load, AFileWithoutKeyLinesIsRefusedBeforeAnythingIsSent) {
  // These are an empty file, an empty request line, a request with and without its line end, and a
  // request followed only by comments and an empty line.
  for (const std::string file : {"", "\n", "REQ", "REQ\n", "REQ\n#one\n\n#two\n"}) {
    Peer peer(Peer::Kind::Unix, Module({}));
    Workdir work(peer);
    const std::string path = work.dir.Write("resp.txt", file);
    auto result = work.Load({path});
    EXPECT_EQ(result.status, 1) << testing::PrintToString(file);
    EXPECT_EQ(StripLogTimes(result.err), "nothing to load: no key line in file \"" + path + "\"\n")
        << testing::PrintToString(file);
    EXPECT_EQ(peer.commands(), Commands{}) << testing::PrintToString(file);
  }
}

// After a failure no further command goes out: a refused reservation is followed by no key, and a
// refused key by neither the next key nor a finish.
TEST(Load, ModuleFailures) {
  // These are built with the same helper the scripted module uses, so the expected log text
  // matches the bytes it really sends.
  const std::string kr30 = Reply("SM!KR", 30, {}), kl30 = Reply("SM!KL", 30, {}), kf30 = Reply("SM!KF", 30, {});
  struct Case {
    const char* name;
    Script script;
    int status;
    std::string log;
    Commands commands;
  };
  // Each script names only what differs from a load that succeeds. With failing_key = 3, KEY1 and
  // KEY2 get status 0 and KEY3 gets 30, so four commands are recorded and the finish is missing.
  // In the case without a slot identifier the status is 0, yet the load still fails, because there
  // is no slot to load into.
  const std::vector<Case> cases = {
      {"slot already active", {.reserve_status = 26}, 1, "slot is already active\n", {"SM?KRPREQ~"}},
      {"no slot available",
       {.reserve_status = 30},
       1,
       "error 30 no slot available: sts6: " + Described("SM!KR", 30, "SM?KRPREQ~", kr30) + "\n",
       {"SM?KRPREQ~"}},
      {"reservation without slot identifier",
       {.reserve_fields = {}},
       1,
       "error 0 no slot available: reply carries no slot identifier: sts6.Response{ID:\"SM!KR\", Status:0, "
       "Send:\"SM?KRPREQ~\", Recv:\"" +
           Reply("SM!KR", 0, {}).substr(0, 11) + "\\r\", Body:[]string{}}\n",
       {"SM?KRPREQ~"}},
      // A reply of 13 characters carries one empty field: the slot identifier is the empty text.
      {"reservation with an empty slot identifier",
       {.reserve_fields = {""}},
       0,
       "",
       {"SM?KRPREQ~", "SM?KL~PKEY1~", "SM?KL~PKEY2~", "SM?KL~PKEY3~", "SM?KF~"}},
      {"reservation whose first field is empty",
       {.reserve_fields = {"", "PSLOT1"}},
       0,
       "",
       {"SM?KRPREQ~", "SM?KL~PKEY1~", "SM?KL~PKEY2~", "SM?KL~PKEY3~", "SM?KF~"}},
      {"third key fails",
       {.failing_key = 3},
       1,
       "error 30 key PKEY3: sts6: " + Described("SM!KL", 30, "SM?KLPSLOT1~PKEY3~", kl30) + "\n",
       {"SM?KRPREQ~", "SM?KLPSLOT1~PKEY1~", "SM?KLPSLOT1~PKEY2~", "SM?KLPSLOT1~PKEY3~"}},
      {"finish fails",
       {.finish_status = 30},
       1,
       "error 30 slot end: sts6: " + Described("SM!KF", 30, "SM?KFPSLOT1~", kf30) + "\n",
       {"SM?KRPREQ~", "SM?KLPSLOT1~PKEY1~", "SM?KLPSLOT1~PKEY2~", "SM?KLPSLOT1~PKEY3~", "SM?KFPSLOT1~"}},
      {"finish with status 26 is done",
       {.finish_status = 26},
       0,
       "",
       {"SM?KRPREQ~", "SM?KLPSLOT1~PKEY1~", "SM?KLPSLOT1~PKEY2~", "SM?KLPSLOT1~PKEY3~", "SM?KFPSLOT1~"}},
  };
  for (const Case& c : cases) {
    // A new peer for each case starts with an empty command list and a key count of 0.
    Peer peer(Peer::Kind::Unix, Module(c.script));
    Workdir work(peer);
    auto result = work.Load({work.dir.Write("resp.txt", "REQ\nKEY1\nKEY2\nKEY3\n")});
    EXPECT_EQ(result.status, c.status) << c.name;
    EXPECT_EQ(result.out, "") << c.name;
    EXPECT_EQ(StripLogTimes(result.err), c.log) << c.name;
    EXPECT_EQ(peer.commands(), c.commands) << c.name;
  }
}

// The query comes once per key line, so the comment between the keys causes none, and none
// precedes the finish.
TEST(Load, DebugModeAsksForTheSlotStateBeforeEachKey) {
  Peer peer(Peer::Kind::Unix, Module({}));
  Workdir work(peer, "sts_debug = true\n");
  auto start = Clock::now();
  auto result = work.Load({work.dir.Write("resp.txt", "REQ\nKEY1\n#c\nKEY2\n")});
  auto took = Clock::now() - start;
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(peer.commands(), (Commands{"SM?KRPREQ~", "SM?KQPSLOT1~", "SM?KLPSLOT1~PKEY1~", "SM?KQPSLOT1~",
                                       "SM?KLPSLOT1~PKEY2~", "SM?KFPSLOT1~"}));
  // Must hold the same fields as the SM?KQ reply in Answer, or the expected log line will not be
  // found.
  std::string reply = Reply("SM!KQ", 0, {"LOADING", "PKMC1", "N0", "N0", "N0", "N0"});
  std::string state = "status of key slot PSLOT1: sts6.Response{ID:\"SM!KQ\", Status:0, Send:\"SM?KQPSLOT1~\", "
                      "Recv:\"" +
                      reply.substr(0, reply.size() - 1) +
                      "\\r\", Body:[]string{\"LOADING\", "
                      "\"PKMC1\", \"N0\", \"N0\", \"N0\", \"N0\"}}\n";
  std::string log = StripLogTimes(result.err);
  size_t first = log.find(state);
  ASSERT_NE(first, std::string::npos) << log;
  // Searching from one past the first match finds the second copy of the line, one for each of the
  // two keys.
  EXPECT_NE(log.find(state, first + 1), std::string::npos) << log;
  // Reservation, then a slot query and a key load for each of the two keys.
  EXPECT_GE(Millis(took), 5 * 30);
}

TEST(Load, ASlotIdentifierWithControlCharactersIsLoggedEscaped) {
  struct Case {
    std::string slot, shown;
  };
  // The raw strings hold a real backslash followed by letters, which is the text expected in the
  // log, while the slot strings hold the control character itself.
  const Case cases[] = {
      {"PS\x1b[2J", R"(PS\x1b[2J)"},
      {"PS1\r", R"(PS1\r)"},  // inside a field a carriage return ends no reply: escaped too
  };
  for (const Case& c : cases) {
    Peer peer(Peer::Kind::Unix, Module({.reserve_fields = {c.slot}}));
    Workdir work(peer, "sts_debug = true\n");
    auto result = work.Load({work.dir.Write("resp.txt", "REQ\nKEY1\n")});
    EXPECT_EQ(result.status, 0) << result.err;
    std::string log = StripLogTimes(result.err);
    const std::string line = "status of key slot " + c.shown + ": ";
    const size_t at = log.find(line);
    ASSERT_NE(at, std::string::npos) << log;
    // The carriage return is looked for only from the start of this message to the end of its
    // line; the escape character must be absent from the whole log.
    EXPECT_EQ(log.substr(at, log.find('\n', at) - at).find('\r'), std::string::npos) << log;
    EXPECT_EQ(log.find('\x1b'), std::string::npos) << log;
  }
}

TEST(Load, DebugModeSlotQueryFailure) {
  Peer peer(Peer::Kind::Unix, Module({.query_status = 30}));
  Workdir work(peer, "sts_debug = true\n");
  auto result = work.Load({work.dir.Write("resp.txt", "REQ\nKEY1\n")});
  EXPECT_EQ(result.status, 1);
  std::string described = Described("SM!KQ", 30, "SM?KQPSLOT1~", Reply("SM!KQ", 30, {}));
  std::string log = StripLogTimes(result.err);
  // Debug mode may log other lines first, so only the end is compared. The failed reply is
  // described twice in the message, before and after "Query KEK Slot".
  EXPECT_TRUE(log.ends_with("error sts6: " + described + " Query KEK Slot: " + described + "\n")) << log;
  // A failed query stops the load before the key is sent.
  EXPECT_EQ(peer.commands(), (Commands{"SM?KRPREQ~", "SM?KQPSLOT1~"}));
}

TEST(Load, FileFailures) {
  Peer peer(Peer::Kind::Unix, Module({}));
  Workdir work(peer);
  const std::string& d = work.dir.path();
  std::string long_line(70000, 'k');
  // Write returns the path of the file it made; cutting "/keep" off the end leaves the path of the
  // directory itself, which opens but cannot be read as a file.
  std::string odd_dir = work.dir.Write("dir\x1b]0;x\x07/keep", "");  // a directory with an odd name
  odd_dir.resize(odd_dir.size() - std::string("/keep").size());
  struct Case {
    std::string file;
    std::string log;
    Commands commands;
  };
  // The overlong line is met only when reading reaches it: the reservation and KEY1 have gone out
  // by then, and neither KEY3 nor a finish follows. The other files fail before anything is sent.
  const std::vector<Case> cases = {
      {d + "/missing.txt", "failed to open file \"" + d + "/missing.txt\": No such file or directory\n", {}},
      {d, "error reading file " + d + ": Is a directory\n", {}},
      {work.dir.Write("long.txt", "REQ\nKEY1\n" + long_line + "\nKEY3\n"),
       "error reading file " + d + "/long.txt: line longer than 65536 bytes with its line end\n",
       {"SM?KRPREQ~", "SM?KLPSLOT1~PKEY1~"}},
      // Names that do not print are shown escaped, as the device text is;
      // ordinary ones keep their plain form (above).
      {d + "/new\nline.txt", "failed to open file \"" + d + "/new\\nline.txt\": No such file or directory\n", {}},
      {d + "/\x1b[2J\xff.txt", "failed to open file \"" + d + "/\\x1b[2J\\xff.txt\": No such file or directory\n", {}},
      {odd_dir, "error reading file \"" + d + "/dir\\x1b]0;x\\a\": Is a directory\n", {}},
  };
  // One peer serves all cases and its command list keeps growing, so this marks where the current
  // case begins. After the overlong file it is 2, and the cases after it must add nothing.
  size_t seen = 0;
  for (const Case& c : cases) {
    auto result = work.Load({c.file});
    EXPECT_EQ(result.status, 1) << c.file;
    EXPECT_EQ(StripLogTimes(result.err), c.log);
    Commands all = peer.commands();
    EXPECT_EQ(Commands(all.begin() + seen, all.end()), c.commands) << c.file;
    seen = all.size();
  }
}

// Whether `pid` waits for a flock lock, as the kernel's lock table shows it
// ("N: -> FLOCK  ADVISORY  WRITE PID ...").
bool WaitsForALock(int pid) {
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    std::istringstream words(line);
    std::string number, arrow, kind, advisory, mode;
    int owner = 0;
    // The line of a lock already held has no arrow, so its second word is "FLOCK" and the arrow
    // test rejects it. Only a waiting entry of this process passes.
    if (words >> number >> arrow >> kind >> advisory >> mode >> owner && arrow == "->" && kind == "FLOCK" &&
        owner == pid)
      return true;
  }
  return false;
}

// Stopped before its reservation (here while waiting for the serial lock),
// the load says that nothing was loaded.
TEST(Load, InterruptedWhileWaitingForTheLockNothingIsLoaded) {
  Peer peer(Peer::Kind::Pty, Module({}, /*network=*/false));
  Workdir work(peer);
  // O_NOCTTY keeps the terminal from becoming the test's controlling one. O_CLOEXEC keeps the
  // started program from inheriting this descriptor, and with it a share in the lock.
  int held = open(peer.device().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  // A flock lock belongs to the open file, so the load's own open of the same device has to wait
  // for this one.
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  testsupport::Child load({testsupport::Bin("merik-load"), work.dir.Write("resp.txt", "REQ\nKEY1\n")}, work.dir.path());
  // Polls about once a millisecond, up to 10000 times, until the load is seen waiting. A signal
  // sent sooner could reach the program before it has got as far as the lock.
  for (int i = 0; i < 10000 && !WaitsForALock(load.pid()); ++i) usleep(1000);
  EXPECT_TRUE(WaitsForALock(load.pid()));
  kill(load.pid(), SIGINT);
  // The lock is released only after the program has ended; released earlier, it could let the load
  // go on and reserve a slot.
  auto result = load.Wait();
  close(held);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(StripLogTimes(result.err), "interrupted by SIGINT: no slot reserved, nothing loaded\n");
  EXPECT_TRUE(peer.commands().empty());
}

// The name as invoked; one that does not print as itself is shown escaped.
TEST(Load, UsageNamesTheProgramAsInvoked) {
  // A plain name is shown bare, while an escaped one is also put in double quotes.
  const std::pair<std::string, std::string> cases[] = {{"ld", "./ld"}, {"l\x1b[2Jd", R"("./l\x1b[2Jd")"}};
  for (const auto& [name, shown] : cases) {
    // The module has to be reachable even here, because a failed connection is reported before the
    // missing argument.
    Peer peer(Peer::Kind::Unix, Module({}));
    Workdir work(peer);
    ASSERT_EQ(::symlink(testsupport::Bin("merik-load").c_str(), (work.dir.path() + "/" + name).c_str()), 0);
    auto result = testsupport::Run({"./" + name}, work.dir.path());
    EXPECT_EQ(result.status, 1);
    // Compared without StripLogTimes, as the usage line carries no log time.
    EXPECT_EQ(result.err, "usage: " + shown + " vkload-resp.txt\n");
    EXPECT_TRUE(peer.commands().empty());
  }
}

TEST(Load, AnUnreachableModuleComesBeforeTheUsage) {
  testsupport::TempDir dir;
  // Nothing exists at this path, and the program gets no argument either, so the message shows
  // which of the two is checked first.
  testsupport::WriteSettings(dir, "device = \"" + dir.path() + "/no-module\"\n");
  auto result = testsupport::Run({testsupport::Bin("merik-load")}, dir.path());
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(StripLogTimes(result.err), "expected serial device or unix domain socket " + dir.path() + "/no-module\n");
}

// The shell receives the program as $0 and the two file names as "$@", and exec replaces the
// shell, so the status is the program's own. The second name does not exist, which would show if
// it were opened.
TEST(Load, TheSecondArgumentIsIgnoredAndNothingIsPrinted) {
  Peer peer(Peer::Kind::Unix, Module({}));
  Workdir work(peer);
  // Standard output on /dev/full: a program that writes nothing there still succeeds.
  auto result = testsupport::Run({"/bin/sh", "-c", "exec \"$0\" \"$@\" >/dev/full", testsupport::Bin("merik-load"),
                                  work.dir.Write("resp.txt", "REQ\nKEY1\n"), "/nonexistent/other"},
                                 work.dir.path());
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(peer.commands(), (Commands{"SM?KRPREQ~", "SM?KLPSLOT1~PKEY1~", "SM?KFPSLOT1~"}));
}

TEST(Load, WorksOverTcpAndASerialLine) {
  for (Peer::Kind kind : {Peer::Kind::Tcp, Peer::Kind::Pty}) {
    // Only the serial peer gets its replies unframed; the expected commands are the same for both
    // kinds.
    Peer peer(kind, Module({}, kind != Peer::Kind::Pty));
    Workdir work(peer);
    // Line ends of two characters are removed whole, and KEY2 is loaded although the file ends
    // without one.
    auto result = work.Load({work.dir.Write("resp.txt", "REQ\r\n#c\r\nKEY1\r\nKEY2")});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(peer.commands(), (Commands{"SM?KRPREQ~", "SM?KLPSLOT1~PKEY1~", "SM?KLPSLOT1~PKEY2~", "SM?KFPSLOT1~"}));
  }
}

}  // namespace
