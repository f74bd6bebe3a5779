#include "tests/soak/plan.h"

#include <signal.h>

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

// The faults and their weights in a hundred: a third of the runs are hard kills.
struct Weighted {
  Fault fault;
  int weight;
};
constexpr Weighted kFaults[] = {
    {Fault::HardKill, 34}, {Fault::HeldSignal, 12}, {Fault::Signal, 12},   {Fault::TwoSignals, 8}, {Fault::Cut, 8},
    {Fault::Slow, 8},      {Fault::ClosedOut, 4},   {Fault::ClosedErr, 4}, {Fault::None, 10},
};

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
  int pick = draw.Between(1, 100);
  for (const Weighted& w : kFaults) {
    if (pick <= w.weight) {
      plan.fault = w.fault;
      break;
    }
    pick -= w.weight;
  }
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
      plan.sig = draw.OneIn(3) ? SIGQUIT : SIGKILL;
      plan.group = draw.OneIn(2);
      plan.waiting = draw.OneIn(2);
      plan.wait_ms = draw.Between(2, 20);
      // Held well past the waiting run's start, so the kill comes while the reply is owed.
      plan.ms = plan.wait_ms + draw.Between(30, 150);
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
      return text + SignalName(plan.sig) + (plan.group ? " to its group" : "") + held + "; next " +
             RunText(plan.next, plan.next_kmc, plan.next_keys) +
             (plan.waiting ? " already waiting" : " started at once");
    case Fault::ClosedOut: return text + "standard output closed";
    case Fault::ClosedErr: return text + "standard error closed";
  }
  return text;
}

}  // namespace soak
