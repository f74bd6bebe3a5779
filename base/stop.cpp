#include "base/stop.h"

#include <signal.h>

#include <csignal>
#include <initializer_list>
#include <string>

namespace base {

namespace {

volatile std::sig_atomic_t pending = 0;

void OnStopSignal(int sig) {
  if (pending) {
    // The second one: the operator does not want to wait for the module.
    ::signal(sig, SIG_DFL);
    ::raise(sig);
    return;
  }
  pending = sig;
}

}  // namespace

void CatchStopSignals() {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: see the header
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    // Whoever started the program with the signal ignored (nohup, a background
    // job of a script) chose that it must not stop it; keep that choice.
    struct sigaction before {};
    if (::sigaction(sig, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    ::sigaction(sig, &action, nullptr);
  }
}

int StopSignal() { return pending; }

std::string StopSignalName(int sig) {
  switch (sig) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "signal " + std::to_string(sig);
  }
}

}  // namespace base
