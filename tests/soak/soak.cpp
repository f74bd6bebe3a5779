// soak: many short runs of merik-keyprn, merik-keyreq and merik-load in a
// random mix, against one long-lived merik-sim on a pseudo-terminal (the real
// serial path: stty, open, flock) and one on a Unix socket, each run with a
// fault: stop signals, hard kills with the next run started at once or already
// waiting, closed standard streams, slow and cut replies. After every run a
// clean listing must show exactly the keys the module holds, a load's exit
// status must match what the module recorded, and every interruption line
// must be true. The seed replays any run.
//
// Usage: soak [RUNS] [--seed S] [--only RUN] [-v]

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "armor/armor.h"
#include "base/read.h"
#include "merik-sim/exchange.h"
#include "merik-sim/respond.h"
#include "sts6/mark_path.h"
#include "tests/soak/plan.h"
#include "tests/soak/record.h"
#include "tests/testsupport.h"

namespace soak {
namespace {

using testsupport::Child;
using testsupport::Result;

// Every wait is bounded: a run that takes longer than this hangs.
constexpr int kRunBoundMs = 20000;
// How long a fault waits for the command it is played at.
constexpr int kCommandBoundMs = 10000;
// Failing runs described in full; the rest are only counted (unless -v).
constexpr int kShownFailures = 25;

void SleepMs(int ms) { usleep(static_cast<useconds_t>(ms) * 1000); }

// Set by SIGINT, SIGTERM or SIGHUP: the soak stops after the run in hand and
// stops its simulators, so nothing it started outlives it.
volatile sig_atomic_t stop_requested = 0;
void RequestStop(int) { stop_requested = 1; }

// True while the process has not ended (it is not reaped here).
bool Alive(pid_t pid) {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

std::string FirstLine(std::string_view text) {
  text = text.substr(0, text.find('\n'));
  return std::string(text.substr(0, 200));
}

// The users who take turns on the line, as at a site: root (Ansible with
// become), two operators of the line's group (one standing for the key
// watch's dynamic user), and one who may not use the line and only plants
// files. Played when the soak runs as root: it then runs in a mount namespace
// of its own with a fresh /run, the marks' directory made as the package
// makes it, so it never meets another run's marks.
constexpr uid_t kUsers[] = {0, 2001, 2002};
constexpr uid_t kOutsider = 3000;
constexpr gid_t kLineGroup = 20;  // dialout
bool play_users = false;

bool SetUpUsers(const testsupport::TempDir& top) {
  if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0 || unshare(CLONE_NEWNS) != 0) return false;
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount("merik-soak", "/run", "tmpfs", 0, "mode=0755") != 0)
    return false;
  const bool made = mkdir("/run/lock", 01777) == 0 && chmod("/run/lock", 01777) == 0 && mkdir("/run/merik", 0) == 0 &&
                    chown("/run/merik", 0, kLineGroup) == 0 && chmod("/run/merik", 02770) == 0;
  return made && chmod(top.path().c_str(), 0755) == 0;
}

// `argv` run as `uid`: root as it is, another user through setpriv in the line's group.
std::vector<std::string> AsUser(uid_t uid, std::vector<std::string> argv) {
  if (!play_users || uid == 0) return argv;
  const std::string id = std::to_string(uid);
  argv.insert(argv.begin(),
              {"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, "--groups=" + std::to_string(kLineGroup), "--"});
  return argv;
}

// The user of run `run`, and of the run after it.
uid_t UserOf(int run) { return kUsers[static_cast<unsigned>(run) % std::size(kUsers)]; }

// The example keys with one centre named with the letters of commands in
// the forms of identifiers, inside words and standing alone: a late reply
// holding them must never end the wait of a run putting the line back in step.
std::string KeysWithLetters(const testsupport::TempDir& top) {
  std::string keys = base::ReadFile(testsupport::Source("examples/sim-keys.toml")).first;
  const std::string spare = "KMC-SPARE03";
  for (size_t at = keys.find(spare); at != std::string::npos; at = keys.find(spare, at + 1))
    keys.replace(at, spare.size(), "PRISM-GLOBAL SM!KQ00 SMAGA00 SM-KC00");
  return top.Write("sim-keys.toml", keys);
}

// One long-lived merik-sim and the working directory the programs run in
// against it (its etc/merik.toml names the simulator's line).
class Module {
 public:
  Module(const testsupport::TempDir& top, Line line) : line_(line) {
    dir_ = top.path() + (line == Line::Pty ? "/pty" : "/socket");
    address_ = dir_ + (line == Line::Pty ? "/ttySIM" : "/module.sock");
    const std::string& address = address_;
    record_ = dir_ + "/commands.txt";
    slots_ = dir_ + "/slots.txt";
    faults_ = dir_ + "/faults.txt";
    std::string ready = dir_ + "/ready.txt";
    top.Write((line == Line::Pty ? "pty" : "socket") + std::string("/etc/merik.toml"),
              "device = \"" + address + "\"\n");
    sim_ = std::make_unique<Child>(
        std::vector<std::string>{testsupport::Bin("merik-sim"), line == Line::Pty ? "--serial" : "--unix", address,
                                 "--ready-file", ready, "--record", record_, "--slots", slots_, "--faults-from",
                                 faults_, "--reload", KeysWithLetters(top)},
        dir_, Child::Stream::Captured, Child::Stream::Captured, true);  // a Ctrl-C is the soak's to handle
    for (int waited = 0; waited < 10000 && access(ready.c_str(), F_OK) != 0; ++waited) SleepMs(1);
    if (access(ready.c_str(), F_OK) != 0) {
      std::fprintf(stderr, "soak: merik-sim did not get ready on its %s\n", Where());
      std::exit(2);
    }
    if (play_users) OpenToUsers();
  }
  ~Module() {
    kill(sim_->pid(), SIGTERM);
    sim_->Wait(10000);
    if (record_fd_ >= 0) ::close(record_fd_);
  }

  const std::string& dir() const { return dir_; }
  bool Running() const { return Alive(sim_->pid()); }
  const char* Where() const { return line_ == Line::Pty ? "pty" : "socket"; }

  // The commands the module has received so far: the lines of its record,
  // read on from where the last call stopped.
  size_t Commands() {
    if (record_fd_ < 0) record_fd_ = ::open(record_.c_str(), O_RDONLY | O_CLOEXEC);
    char buf[8192];
    for (ssize_t n; record_fd_ >= 0 && (n = ::read(record_fd_, buf, sizeof buf)) > 0;)
      commands_ += static_cast<size_t>(std::count(buf, buf + n, '\n'));
    return commands_;
  }

  // Waits until the module has received `count` commands; false when the
  // program `pid` ended first or the bound passed.
  bool AwaitCommands(size_t count, pid_t pid) {
    for (int waited = 0; waited < kCommandBoundMs * 2; ++waited) {
      if (Commands() >= count) return true;
      if (!Alive(pid)) return Commands() >= count;
      usleep(500);
    }
    return false;
  }

  std::vector<SlotRecord> Slots() const { return ParseRecord(base::ReadFile(slots_).first); }

  // The serial line's mark, where every user of the line keeps it ("" on the socket).
  const std::string& MarkPath() const { return mark_; }

  // The line for every user of its group: the pty (or the socket) and the way
  // to it. Again before every run: the simulator makes a fresh pty after it
  // hung up.
  void OpenToUsers() {
    chmod(dir_.c_str(), 0755);
    char device[PATH_MAX];
    if (line_ == Line::Socket) {
      chmod(address_.c_str(), 0666);
    } else if (realpath(address_.c_str(), device)) {
      // Not root: the line stays this user's, and so do all the runs.
      if (chown(device, 0, kLineGroup) != 0) {}
      chmod(device, 0660);
      struct stat st {};
      if (stat(device, &st) == 0) mark_ = sts6::MarkPath(st.st_rdev);
    }
  }

  // The fault options for the commands from now on; every call replaces the
  // file, so the module counts commands from 1 again.
  void SetFaults(const std::string& options) {
    std::string staging = faults_ + ".new";
    FILE* file = std::fopen(staging.c_str(), "w");
    if (file) {
      std::fputs((options + "\n").c_str(), file);
      std::fclose(file);
    }
    std::rename(staging.c_str(), faults_.c_str());
  }

 private:
  Line line_;
  std::string dir_, address_, record_, slots_, faults_, mark_;
  std::unique_ptr<Child> sim_;
  int record_fd_ = -1;
  size_t commands_ = 0;
};

// The files the programs are given, and what a right run makes of them.
struct Inputs {
  std::vector<std::string> public_keys;         // by centre
  std::vector<std::string> requests;            // what merik-keyreq prints for each
  std::vector<std::string> kmc;                 // each centre's name
  std::vector<std::vector<std::string>> loads;  // response files by centre and key count - 1
};

// After the centres' public keys: one far longer than the line's buffers (for
// merik-keyreq only), so its command cannot be written while the module reads nothing.
constexpr int kLongKey = kCentres;

// Real requests and responses: the module's request for each public key, and
// the stand-in key management centre's response to it.
Inputs MakeInputs(const testsupport::TempDir& top) {
  Inputs in;
  for (int c = 0; c < kCentres; ++c) {
    std::string body = "soak" + std::to_string(c) + std::string(60, static_cast<char>('A' + c));
    in.public_keys.push_back(top.Write("pub" + std::to_string(c) + ".txt", armor::prArmor("KMC.PUBKEY.1", body)));
    std::string request = armor::prArmor("VKLOAD.REQ.1", sim::RequestText(body)) + "\n";
    in.requests.push_back(request);
    in.kmc.push_back(sim::KmcName(sim::Fingerprint(body)));
    in.loads.emplace_back();
    for (int keys = 1; keys <= kMaxKeys; ++keys) {
      auto [response, err] = sim::Respond(request, {.sgc = 600000 + c, .count = keys});
      if (err) {
        std::fprintf(stderr, "soak: no response: %s\n", err.Text().c_str());
        std::exit(2);
      }
      in.loads.back().push_back(top.Write("resp" + std::to_string(c) + "-" + std::to_string(keys) + ".txt", response));
    }
  }
  const std::string body(60000, 'L');
  in.public_keys.push_back(top.Write("long-pub.txt", armor::prArmor("KMC.PUBKEY.1", body)));
  in.requests.push_back(armor::prArmor("VKLOAD.REQ.1", sim::RequestText(body)) + "\n");
  in.kmc.push_back(sim::KmcName(sim::Fingerprint(body)));
  return in;
}

struct Tally {
  int runs = 0, bit = 0, desyncs = 0, wrong_loads = 0, untrue = 0, hangs = 0, crashes = 0;
  int shown = 0;
  int Failures() const { return desyncs + wrong_loads + untrue + hangs + crashes; }
};

// What went wrong in one run, at most once per kind.
struct Verdict {
  std::string desync, wrong_load, untrue, hang, crash;
};

// One program run to check and what was done to it.
struct Checked {
  Program program;
  int kmc = 0, keys = 1;
  Result result;
  std::vector<SlotRecord> before;  // the module's record just before the run
  std::vector<int> sent;           // signals sent to it
  bool cut = false;                // a reply to it was cut (the module hung up)
  bool closed_out = false;
  // When a hard kill came too late (the run had ended on its own) and the next
  // run was already started, the record may hold the next run's doings too:
  // `after` is the record taken before the next run started, when there was a
  // moment for it; `raced` says there was none.
  std::optional<std::vector<SlotRecord>> after;
  bool raced = false;
};

// Built by appending: GCC 12 warns falsely (-Wrestrict) on a literal plus a
// temporary text in a cross Release build.
std::string Quoted(const std::string& text) {
  std::string quoted = "\"";
  quoted += FirstLine(text);
  quoted += '"';
  return quoted;
}

// Checks one finished run against the module's record; fills `v`.
void Check(const Checked& c, const Inputs& in, Module& m, Verdict& v) {
  const Result& r = c.result;
  if (r.err.find("[test support: killed after timeout]") != std::string::npos) {
    v.hang = "no end within " + std::to_string(kRunBoundMs / 1000) + " s";
    return;
  }
  if (r.status >= 128) {
    int sig = r.status - 128;
    bool ours = false;
    for (int s : c.sent) ours = ours || s == sig;
    if (!ours) v.crash = "died by " + SignalName(sig);
    return;
  }
  const std::string err = testsupport::StripLogTimes(r.err);
  const std::vector<SlotRecord> after = c.after ? *c.after : m.Slots();
  const SlotRecord* slot_after = SlotOf(after, in.kmc[c.kmc]);
  const SlotRecord* slot_before = SlotOf(c.before, in.kmc[c.kmc]);
  const bool signalled = !c.sent.empty();

  size_t at = err.find("interrupted by ");
  if (at != std::string::npos) {
    std::string line = err.substr(at, err.find('\n', at) - at);
    std::string expected = "interrupted by " + (signalled ? SignalName(c.sent[0]) : std::string("?")) + ": ";
    if (!signalled) v.untrue = "an interruption line without a signal: " + Quoted(line);
    else if (!line.starts_with(expected)) v.untrue = Quoted(line) + " names another signal";
    else if (r.status != 1) v.untrue = Quoted(line) + " with exit status " + std::to_string(r.status);
    else if (c.program != Program::Load) {
      const std::string said = line.substr(expected.size());
      const bool waiting = said.starts_with("stopped waiting for the answer to SM?") && said.size() == 45 &&
                           said.ends_with("; nothing printed");
      if (said != "stopped before the next command; every command sent was answered" && !waiting)
        v.untrue = "unexpected line " + Quoted(line);
    } else if (auto why = LoadReportMismatch(line.substr(expected.size()), slot_before, slot_after, c.keys);
               !why.empty()) {
      v.untrue = Quoted(line) + " but " + why;
    }
    return;
  }

  const bool explained = signalled || c.cut || c.closed_out;
  // Wrong output after a reply was cut is a reply taken as whole, not a line out of step.
  std::string& wrong_output = c.cut ? v.untrue : v.desync;
  const std::string cut_note = c.cut ? " (the cut reply was taken as whole)" : "";
  switch (c.program) {
    case Program::Keyprn:
    case Program::Keyreq:
      if (r.status == 0 && c.closed_out) {
        v.untrue = "exit 0 although standard output was closed";
      } else if (r.status == 0 && c.program == Program::Keyprn) {
        if (auto why = ListingMismatch(r.out, ListedKeys(after)); !why.empty())
          wrong_output = "exit 0 with a listing that is wrong: " + why + cut_note;
      } else if (r.status == 0 && r.out != in.requests[c.kmc]) {
        wrong_output = "exit 0 with a request that is not the one for its public key" + cut_note;
      } else if (r.status != 0 && !explained) {
        v.desync = "exit " + std::to_string(r.status) + " without a fault: " + Quoted(err);
      }
      break;
    case Program::Load: {
      const bool counted = slot_after && slot_after->reserved > (slot_before ? slot_before->reserved : 0) &&
                           slot_after->finished > (slot_before ? slot_before->finished : 0);
      // With a next run that waited on the lock, only the counts can speak for
      // this run: the next one changed the slot after this one let the line go.
      const bool complete = counted && (c.raced || (slot_after->state == "ACTIVE" && slot_after->accepted == c.keys));
      if (r.status == 0 && !complete) {
        v.wrong_load = "exit 0 but the module " + (slot_after ? "holds its slot " + slot_after->state + " with " +
                                                                    std::to_string(slot_after->accepted) + " of " +
                                                                    std::to_string(c.keys) + " key lines"
                                                              : std::string("has no slot for it"));
      } else if (r.status != 0 && complete && !c.cut && !c.raced) {
        v.wrong_load =
            "exit " + std::to_string(r.status) + " although the module loaded and finished the slot: " + Quoted(err);
      } else if (r.status != 0 && !explained) {
        v.desync = "exit " + std::to_string(r.status) + " without a fault: " + Quoted(err);
      }
      break;
    }
  }
}

std::vector<std::string> Argv(Program program, int kmc, int keys, const Inputs& in) {
  std::vector<std::string> argv{testsupport::Bin(Name(program))};
  if (program == Program::Keyreq) argv.push_back(in.public_keys[kmc]);
  if (program == Program::Load) argv.push_back(in.loads[kmc][keys - 1]);
  return argv;
}

// The commands a run of `program` sends when nothing stops it.
int CommandsOf(Program program, int keys, const std::vector<SlotRecord>& slots) {
  switch (program) {
    case Program::Keyprn: return 1 + static_cast<int>(slots.size() + ListedKeys(slots).size());
    case Program::Keyreq: return 1;
    case Program::Load: return keys + 2;
  }
  return 1;
}

// Sends `sig` to the run `pid` of `program`, or to everything around it that `target` names.
void Send(pid_t pid, int sig, Target target, Program program, std::vector<int>& sent) {
  switch (target) {
    case Target::Program: kill(pid, sig); break;
    case Target::Group: kill(-pid, sig); break;
    case Target::Name:
    case Target::Session:
      for (const testsupport::ProcessInfo& p : testsupport::Processes()) {
        const bool named = p.name == Name(program) && (p.pid == pid || p.parent == pid);
        if (target == Target::Name ? named : p.session == pid) kill(p.pid, sig);
      }
      break;
  }
  sent.push_back(sig);
}

// Now and then the user who may not use the line plants something at the
// line's mark's name: a pipe in the world-writable /run/lock, or a file owing
// everything among the marks when no mark is there. Neither may lock anyone
// out nor be taken for a mark.
void PlantNowAndThen(int run, const Module& m) {
  if (!play_users || m.MarkPath().empty()) return;
  const std::string& mark = m.MarkPath();
  if (run % 40 == 7 && access(mark.c_str(), F_OK) != 0) {
    const int fd = open(mark.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return;
    const std::string owes_all = "merik 2\n" + std::string(8, '\xff') + std::string("\x01\0\0\0\0\0\0\0", 8);
    if (write(fd, owes_all.data(), owes_all.size()) < 0 || fchown(fd, kOutsider, kOutsider) != 0) unlink(mark.c_str());
    close(fd);
  }
  if (run % 40 == 27) {
    const std::string old_name = "/run/lock/" + mark.substr(mark.rfind('/') + 1);
    unlink(old_name.c_str());
    if (mkfifo(old_name.c_str(), 0666) == 0 && lchown(old_name.c_str(), kOutsider, kOutsider) != 0)
      unlink(old_name.c_str());
  }
}

// Plays one planned run (and, after a hard kill, the run after it); returns
// whether the fault bit.
bool Play(const Plan& plan, const Inputs& in, Module& m, Verdict& v, int& at, int& status) {
  Checked c{plan.program, plan.kmc, plan.keys, {}, m.Slots(), {}, false, false, {}, false};
  const size_t base = m.Commands();
  at = 1 + static_cast<int>(plan.at_draw % static_cast<uint32_t>(CommandsOf(plan.program, plan.keys, c.before)));
  const std::string held = "--hold " + std::to_string(at) + ":" + std::to_string(plan.ms);
  switch (plan.fault) {
    case Fault::Slow: m.SetFaults("--delay " + std::to_string(plan.ms)); break;
    case Fault::Cut: m.SetFaults("--cut-reply " + std::to_string(at)); break;
    case Fault::HeldSignal:
    case Fault::TwoSignals:
    case Fault::HardKill:
    case Fault::LongHold: m.SetFaults(held); break;
    case Fault::LateKill: m.SetFaults("--late-reply " + std::to_string(at)); break;
    case Fault::CutWrite: m.SetFaults("--stop-reading 1:" + std::to_string(plan.ms)); break;
    case Fault::CrInside: m.SetFaults("--cr-inside " + std::to_string(at)); break;
    default: m.SetFaults(""); break;
  }
  using Stream = Child::Stream;
  c.closed_out = plan.fault == Fault::ClosedOut;
  const bool kills = plan.fault == Fault::HardKill || plan.fault == Fault::LateKill || plan.fault == Fault::LongHold ||
                     plan.fault == Fault::CutWrite;
  // A run whose session is to be killed starts a session of its own (setsid
  // keeps the process: it is no group leader when it starts).
  const bool session = kills && plan.target == Target::Session;
  if (plan.fault == Fault::CutWrite) c.kmc = kLongKey;
  if (play_users) m.OpenToUsers();
  PlantNowAndThen(plan.run, m);
  std::vector<std::string> argv = AsUser(UserOf(plan.run), Argv(plan.program, c.kmc, plan.keys, in));
  if (session) argv.insert(argv.begin(), "/usr/bin/setsid");
  Child child(argv, m.dir(), c.closed_out ? Stream::Closed : Stream::Captured,
              plan.fault == Fault::ClosedErr ? Stream::Closed : Stream::Captured, !session);
  bool bit = plan.fault == Fault::Slow || c.closed_out || plan.fault == Fault::ClosedErr;
  std::unique_ptr<Child> next;
  Checked after_kill{plan.next, plan.next_kmc, plan.next_keys, {}, {}, {}, false, false, {}, false};
  switch (plan.fault) {
    case Fault::Signal:
      SleepMs(plan.ms);
      if (Alive(child.pid())) Send(child.pid(), plan.sig, Target::Program, plan.program, c.sent);
      break;
    case Fault::HeldSignal:
    case Fault::TwoSignals:
      if (m.AwaitCommands(base + at, child.pid()) && Alive(child.pid())) {
        Send(child.pid(), plan.sig, Target::Program, plan.program, c.sent);
        if (plan.fault == Fault::TwoSignals) Send(child.pid(), plan.sig2, Target::Program, plan.program, c.sent);
      }
      break;
    case Fault::HardKill:
    case Fault::LateKill:
    case Fault::LongHold:
    case Fault::CutWrite:
      // A cut write: the module stops reading as the long command begins; the kill comes while it is stuck.
      if (plan.fault == Fault::CutWrite ? (SleepMs(plan.wait_ms), Alive(child.pid()))
                                        : m.AwaitCommands(base + at, child.pid()) && Alive(child.pid())) {
        m.SetFaults("");  // the next run meets no fault of its own
        auto start_next = [&] {
          after_kill.before = m.Slots();
          next =
              std::make_unique<Child>(AsUser(UserOf(plan.run + 1), Argv(plan.next, plan.next_kmc, plan.next_keys, in)),
                                      m.dir(), Stream::Captured, Stream::Captured, true);
        };
        if (plan.waiting) {
          start_next();
          SleepMs(plan.wait_ms);  // meanwhile it reaches the lock (or the module's queue)
          c.raced = true;
        }
        Send(child.pid(), plan.sig, plan.target, plan.program, c.sent);
        if (!plan.waiting) {
          c.after = m.Slots();  // should the kill have come too late, this run's whole doing
          start_next();
        }
      }
      break;
    default: break;
  }
  c.result = child.Wait(kRunBoundMs);
  status = c.result.status;
  const int sent_count = static_cast<int>(c.sent.size());
  if (plan.fault == Fault::Cut || plan.fault == Fault::CrInside) c.cut = bit = m.Commands() >= base + at;
  if (plan.fault == Fault::Signal || plan.fault == Fault::HeldSignal || plan.fault == Fault::TwoSignals)
    bit = sent_count > 0 && c.result.status != 0;
  if (kills) bit = c.result.status == 128 + plan.sig;
  Check(c, in, m, v);
  if (next) {
    after_kill.result = next->Wait(kRunBoundMs);
    Verdict nv;
    Check(after_kill, in, m, nv);
    auto merge = [](std::string& into, const std::string& from) {
      if (into.empty() && !from.empty()) into = "the next run: " + from;
    };
    merge(v.desync, nv.desync);
    merge(v.wrong_load, nv.wrong_load);
    merge(v.untrue, nv.untrue);
    merge(v.hang, nv.hang);
    merge(v.crash, nv.crash);
  }
  return bit;
}

// A clean listing after the run must show exactly the keys the module holds.
// On a mismatch the line is brought back in step, so one fault is counted once.
void CheckListing(const Inputs& in, Module& m, Verdict& v) {
  m.SetFaults("");
  for (int attempt = 0; attempt < 5; ++attempt) {
    Checked c{Program::Keyprn, 0, 1, {}, m.Slots(), {}, false, false, {}, false};
    c.result = Child(Argv(Program::Keyprn, 0, 1, in), m.dir()).Wait(kRunBoundMs);
    Verdict lv;
    Check(c, in, m, lv);
    if (lv.desync.empty() && lv.hang.empty() && lv.crash.empty()) return;
    if (attempt == 0) {
      if (v.desync.empty() && !lv.desync.empty()) v.desync = "the clean listing after it: " + lv.desync;
      if (v.hang.empty()) v.hang = lv.hang.empty() ? "" : "the clean listing after it: " + lv.hang;
      if (v.crash.empty()) v.crash = lv.crash.empty() ? "" : "the clean listing after it: " + lv.crash;
    }
    SleepMs(200);
  }
}

void Report(const Plan& plan, int at, const Verdict& v, Tally& t, bool all) {
  std::pair<const char*, const std::string*> kinds[] = {{"desync", &v.desync},
                                                        {"wrong load", &v.wrong_load},
                                                        {"untrue message", &v.untrue},
                                                        {"hang", &v.hang},
                                                        {"crash", &v.crash}};
  t.desyncs += !v.desync.empty();
  t.wrong_loads += !v.wrong_load.empty();
  t.untrue += !v.untrue.empty();
  t.hangs += !v.hang.empty();
  t.crashes += !v.crash.empty();
  for (auto [kind, text] : kinds) {
    if (text->empty()) continue;
    if (t.shown++ == kShownFailures && !all)
      std::fprintf(stderr, "soak: further failing runs are counted, not shown (-v shows them)\n");
    if (t.shown > kShownFailures && !all) continue;
    std::fprintf(stderr, "soak: run %d (seed %llu): %s: %s [%s]; replay: scripts/soak --seed %llu --only %d\n",
                 plan.run, static_cast<unsigned long long>(plan.seed), kind, text->c_str(), Describe(plan, at).c_str(),
                 static_cast<unsigned long long>(plan.seed), plan.run);
  }
}

int Usage() {
  std::fputs("usage: soak [RUNS] [--seed S] [--only RUN] [-v]\n", stderr);
  return 2;
}

int Main(int argc, char** argv) {
  int runs = 300, only = 0;
  bool verbose = false;
  std::optional<uint64_t> seed;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    char* end = nullptr;
    if (arg == "-v") {
      verbose = true;
    } else if ((arg == "--seed" || arg == "--only") && i + 1 < argc) {
      unsigned long long value = std::strtoull(argv[++i], &end, 10);
      if (*end != '\0' || end == argv[i]) return Usage();
      if (arg == "--seed") seed = value;
      else only = static_cast<int>(value);
    } else {
      runs = static_cast<int>(std::strtol(argv[i], &end, 10));
      if (*end != '\0' || end == argv[i] || runs < 1) return Usage();
    }
  }
  if (!seed) seed = std::random_device{}() % 1000000;
  // SIGQUIT would leave a core file for every killed run.
  rlimit no_core{0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  signal(SIGPIPE, SIG_IGN);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) signal(sig, RequestStop);

  testsupport::TempDir top;
  play_users = SetUpUsers(top);
  std::fprintf(stderr, "%s\n",
               play_users ? "soak: root and two operators of the line's group take turns; files planted by a user "
                            "who may not use the line"
                          : "soak: one user (the users are played as root only, with setpriv and a mount namespace)");
  Inputs in = MakeInputs(top);
  Module pty(top, Line::Pty), socket(top, Line::Socket);
  const int first = only > 0 ? only : 1, last = only > 0 ? only : runs;
  std::fprintf(stderr, "soak: %d run%s, seed %llu\n", last - first + 1, last == first ? "" : "s",
               static_cast<unsigned long long>(*seed));
  const int progress_every = std::max(100, (last - first + 1) / 10);
  Tally t;
  auto started = std::chrono::steady_clock::now();
  bool sim_ended = false;
  for (int run = first; run <= last && !stop_requested; ++run) {
    if (!pty.Running() || !socket.Running()) {
      std::fprintf(stderr, "soak: merik-sim on the %s ended; stopping\n", pty.Running() ? "socket" : "pty");
      sim_ended = true;
      break;
    }
    auto run_started = std::chrono::steady_clock::now();
    Plan plan = MakePlan(*seed, run);
    Module& m = plan.line == Line::Pty ? pty : socket;
    Verdict v;
    int at = 0, status = 0;
    bool bit = Play(plan, in, m, v, at, status);
    t.bit += bit;
    CheckListing(in, m, v);
    if (verbose) {
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - run_started);
      std::fprintf(stderr, "soak: run %d: %s: exit %d%s, %lld ms with the listing\n", run, Describe(plan, at).c_str(),
                   status, bit ? ", the fault bit" : "", static_cast<long long>(ms.count()));
    }
    ++t.runs;
    Report(plan, at, v, t, verbose);
    if (t.runs % progress_every == 0 && run != last)
      std::fprintf(stderr, "soak: %d of %d runs, %d failing so far\n", t.runs, last - first + 1, t.Failures());
  }
  if (stop_requested) std::fprintf(stderr, "soak: stopped by a signal after %d runs\n", t.runs);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf("soak: %d run%s, %d faults bit, %d desyncs, %d wrong loads, %d untrue messages, %d hangs, %d crashes "
              "(seed %llu, %.0f s, %.3f s a run)\n",
              t.runs, t.runs == 1 ? "" : "s", t.bit, t.desyncs, t.wrong_loads, t.untrue, t.hangs, t.crashes,
              static_cast<unsigned long long>(*seed), seconds, t.runs > 0 ? seconds / t.runs : 0.0);
  return t.Failures() == 0 && !stop_requested && !sim_ended ? 0 : 1;
}

}  // namespace
}  // namespace soak

int main(int argc, char** argv) { return soak::Main(argc, argv); }
