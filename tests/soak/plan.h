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
  ClosedOut,   // standard output closed
  ClosedErr,   // standard error closed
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
  bool group = false;              // the hard kill goes to the program's process group
  bool waiting = false;            // the next run already waits on the lock when the kill comes
  int wait_ms = 0;                 // how long it has been started before the kill
  Program next = Program::Keyprn;  // the run after a hard kill
  int next_kmc = 0, next_keys = 1;
};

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
