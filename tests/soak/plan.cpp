#include "tests/soak/plan.h"

#include <signal.h>

#include <iterator>

namespace soak {

namespace {

// splitmix64: a small generator whose sequence is the same on every platform
// and standard library, so a seed replays the same runs anywhere.
class Draw {
 public:
  explicit Draw(uint64_t seed) : state_(seed) {}
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // A number from lo to hi, both included.
  int Between(int lo, int hi) { return lo + static_cast<int>(Next() % static_cast<uint64_t>(hi - lo + 1)); }
  bool OneIn(int n) { return Between(1, n) == 1; }

 private:
  uint64_t state_;
};

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The faults and their weights in a thousand: a third of the runs are hard
// kills; a reply held 12 s and more is rare, so that the soak stays short.
struct Weighted {
  Fault fault;
  int weight;
};
constexpr Weighted kFaults[] = {
    {Fault::HardKill, 280}, {Fault::LateKill, 60},    {Fault::LongHold, 3},   {Fault::CutWrite, 40},
    {Fault::CrInside, 40},  {Fault::HeldSignal, 120}, {Fault::Signal, 110},   {Fault::TwoSignals, 70},
    {Fault::Cut, 70},       {Fault::Slow, 70},        {Fault::ClosedOut, 40}, {Fault::ClosedErr, 40},
    {Fault::None, 57},
};

// What the first runs of a soak play, one each (kEveryFaultRuns of them).
struct Forced {
  Fault fault;
  Target target;
};
constexpr Forced kEveryFault[] = {
    {Fault::HardKill, Target::Program},   {Fault::HardKill, Target::Group},   {Fault::HardKill, Target::Name},
    {Fault::HardKill, Target::Session},   {Fault::LateKill, Target::Name},    {Fault::LateKill, Target::Session},
    {Fault::LongHold, Target::Program},   {Fault::CutWrite, Target::Program}, {Fault::CrInside, Target::Program},
    {Fault::HeldSignal, Target::Program}, {Fault::Signal, Target::Program},   {Fault::TwoSignals, Target::Program},
    {Fault::Cut, Target::Program},        {Fault::Slow, Target::Program},     {Fault::ClosedOut, Target::Program},
    {Fault::ClosedErr, Target::Program},
};
static_assert(std::size(kEveryFault) == kEveryFaultRuns);

}  // namespace

Plan MakePlan(uint64_t seed, int run) {
  Draw draw(seed * 1000003ULL + static_cast<uint64_t>(run));
  Plan plan;
  plan.seed = seed;
  plan.run = run;
  plan.line = draw.Between(1, 3) == 1 ? Line::Socket : Line::Pty;
  plan.program = static_cast<Program>(draw.Between(0, 2));
  plan.kmc = draw.Between(0, kCentres - 1);
  plan.keys = draw.Between(1, kMaxKeys);
  int pick = draw.Between(1, 1000);
  for (const Weighted& w : kFaults) {
    if (pick <= w.weight) {
      plan.fault = w.fault;
      break;
    }
    pick -= w.weight;
  }
  const int target = draw.Between(0, 3);
  plan.target = static_cast<Target>(target);
  if (run >= 1 && run <= kEveryFaultRuns) {
    plan.fault = kEveryFault[run - 1].fault;
    plan.target = kEveryFault[run - 1].target;
  }
  // A cut write needs a command longer than the line's buffers: a request with
  // a long public key. A carriage return inside a reply is a serial fault.
  if (plan.fault == Fault::CutWrite) plan.program = Program::Keyreq, plan.line = Line::Pty;
  if (plan.fault == Fault::CrInside) plan.line = Line::Pty;
  plan.at_draw = static_cast<uint32_t>(draw.Next());
  int first = draw.Between(0, 2);
  plan.sig = kStopSignals[first];
  plan.sig2 = kStopSignals[(first + draw.Between(1, 2)) % 3];
  switch (plan.fault) {
    case Fault::Slow: plan.ms = draw.Between(1, 3); break;
    case Fault::Signal: plan.ms = draw.Between(0, plan.program == Program::Load ? 120 : 15); break;
    case Fault::HeldSignal:
    case Fault::TwoSignals: plan.ms = draw.Between(20, 80); break;
    case Fault::HardKill:
    case Fault::LateKill:
    case Fault::LongHold:
      plan.sig = draw.OneIn(3) ? SIGQUIT : SIGKILL;
      plan.waiting = draw.OneIn(2);
      plan.wait_ms = draw.Between(2, 20);
      // Held well past the waiting run's start, so the kill comes while the reply is owed.
      plan.ms = plan.wait_ms + draw.Between(30, 150);
      if (plan.fault == Fault::LongHold) plan.ms = draw.Between(12000, 15000);
      break;
    case Fault::CutWrite:
      plan.sig = SIGKILL;
      plan.target = draw.OneIn(2) ? Target::Program : Target::Group;
      plan.ms = draw.Between(400, 700);       // the module reads nothing this long
      plan.wait_ms = draw.Between(100, 200);  // the kill, once the write is stuck
      break;
    default: break;
  }
  plan.next = static_cast<Program>(draw.Between(0, 2));
  plan.next_kmc = draw.Between(0, kCentres - 1);
  plan.next_keys = draw.Between(1, kMaxKeys);
  return plan;
}

std::string Name(Program program) {
  switch (program) {
    case Program::Keyprn: return "merik-keyprn";
    case Program::Keyreq: return "merik-keyreq";
    case Program::Load: return "merik-load";
  }
  return "";
}

std::string SignalName(int sig) {
  switch (sig) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    case SIGKILL: return "SIGKILL";
    case SIGQUIT: return "SIGQUIT";
    default: return "signal " + std::to_string(sig);
  }
}

namespace {

std::string RunText(Program program, int kmc, int keys) {
  std::string text = Name(program);
  if (program == Program::Keyreq) text += " (public key " + std::to_string(kmc) + ")";
  if (program == Program::Load)
    text += " (centre " + std::to_string(kmc) + ", " + std::to_string(keys) + (keys == 1 ? " key)" : " keys)");
  return text;
}

}  // namespace

namespace {

std::string TargetText(Target target) {
  switch (target) {
    case Target::Program: return "";
    case Target::Group: return " to its group";
    case Target::Name: return " to every process of its name";
    case Target::Session: return " to its session";
  }
  return "";
}

}  // namespace

std::string Describe(const Plan& plan, int at) {
  std::string text =
      RunText(plan.program, plan.kmc, plan.keys) + " on the " + (plan.line == Line::Pty ? "pty" : "socket") + ", ";
  std::string held = " at command " + std::to_string(at) + " held " + std::to_string(plan.ms) + " ms";
  switch (plan.fault) {
    case Fault::None: return text + "no fault";
    case Fault::Slow: return text + "every reply " + std::to_string(plan.ms) + " ms late";
    case Fault::Cut: return text + "reply " + std::to_string(at) + " cut";
    case Fault::Signal: return text + SignalName(plan.sig) + " after " + std::to_string(plan.ms) + " ms";
    case Fault::HeldSignal: return text + SignalName(plan.sig) + held;
    case Fault::TwoSignals: return text + SignalName(plan.sig) + " and " + SignalName(plan.sig2) + held;
    case Fault::HardKill:
    case Fault::LongHold:
    case Fault::LateKill:
      return text + SignalName(plan.sig) + TargetText(plan.target) +
             (plan.fault == Fault::LateKill ? " at command " + std::to_string(at) + " held until the next run's first"
                                            : held) +
             "; next " + RunText(plan.next, plan.next_kmc, plan.next_keys) +
             (plan.waiting ? " already waiting" : " started at once");
    case Fault::CutWrite:
      return text + "with a long public key, the module not reading for " + std::to_string(plan.ms) + " ms, " +
             SignalName(plan.sig) + TargetText(plan.target) + " after " + std::to_string(plan.wait_ms) + " ms; next " +
             RunText(plan.next, plan.next_kmc, plan.next_keys);
    case Fault::CrInside: return text + "a carriage return inside reply " + std::to_string(at);
    case Fault::ClosedOut: return text + "standard output closed";
    case Fault::ClosedErr: return text + "standard error closed";
  }
  return text;
}

}  // namespace soak
