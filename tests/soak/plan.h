#pragma once
// What one soak run does: the program, the line, and the fault, drawn from the
// seed and the run number alone, so that any run can be played again.

#include <cstdint>
#include <string>

namespace soak {

enum class Program { Keyprn, Keyreq, Load };
enum class Line { Pty, Socket };

enum class Fault {
  None,
  Slow,        // every reply a few milliseconds late
  Cut,         // one reply cut in half, then the module hangs up
  Signal,      // a stop signal at a random moment
  HeldSignal,  // a stop signal while the module holds a reply back
  TwoSignals,  // two different stop signals while a reply is held back
  HardKill,    // SIGKILL or SIGQUIT while a reply is held back, then the next run
  LateKill,    // the same, the reply held back until the next run's first command
  LongHold,    // the same, the reply held back 12 s and more (longer than any bound of the programs)
  CutWrite,    // a long public key, the module not reading: killed in the middle of its write
  CrInside,    // a raw carriage return in the middle of one reply (the pty only)
  ClosedOut,   // standard output closed
  ClosedErr,   // standard error closed
};

// Whom a hard kill reaches.
enum class Target {
  Program,  // the program's process
  Group,    // its process group
  Name,     // every process of the program's name that is the run or its child
  Session,  // every process of the run's session (the run started in a session of its own)
};

struct Plan {
  uint64_t seed = 0;
  int run = 0;
  Line line = Line::Pty;
  Program program = Program::Keyprn;
  int kmc = 0;   // which public key / response the program is given
  int keys = 1;  // key lines in the load's response
  Fault fault = Fault::None;
  uint32_t at_draw = 0;  // picks the command the fault is played at, among those the run sends
  int ms = 0;            // hold or delay in ms; for Signal, the wait before it
  int sig = 0, sig2 = 0;
  Target target = Target::Program;  // whom the hard kill reaches
  bool waiting = false;             // the next run already waits on the lock when the kill comes
  int wait_ms = 0;                  // how long it has been started before the kill
  Program next = Program::Keyprn;   // the run after a hard kill
  int next_kmc = 0, next_keys = 1;
};

// The first runs of every soak play each of these faults once, so that even a
// short soak meets every fault; the runs after them draw theirs at random.
inline constexpr int kEveryFaultRuns = 16;

// Public keys (and key management centres) the runs share.
inline constexpr int kCentres = 4;
// At most this many key lines in a response.
inline constexpr int kMaxKeys = 3;

// The plan of run `run` of the soak with seed `seed`.
Plan MakePlan(uint64_t seed, int run);

std::string Name(Program program);
std::string SignalName(int sig);
// "merik-load (2 keys) on the pty, SIGKILL to its group at command 3 held 80 ms; next merik-keyprn at once".
std::string Describe(const Plan& plan, int at);

}  // namespace soak
