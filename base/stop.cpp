#include "base/stop.h"

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <csignal>
#include <initializer_list>
#include <string>

namespace base {

namespace {

volatile std::sig_atomic_t pending = 0;
// Written by the handler before `pending`, read only once `pending` is set.
timespec stopped_at{};

// The alarm's only task is to interrupt a system call.
void OnAlarm(int) {}

void OnStopSignal(int sig) {
  if (pending) {
    // The second one: the operator does not want to wait for the module.
    ::signal(sig, SIG_DFL);
    ::raise(sig);
    return;
  }
  ::clock_gettime(CLOCK_MONOTONIC, &stopped_at);
  pending = sig;
  // A read that began just before this handler ran would wait on; the alarm
  // interrupts it within a second, and the reader then sees the note.
  struct sigaction alarm {};
  alarm.sa_handler = OnAlarm;
  sigemptyset(&alarm.sa_mask);
  alarm.sa_flags = 0;
  ::sigaction(SIGALRM, &alarm, nullptr);
  ::alarm(1);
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

std::chrono::steady_clock::time_point StopTime() {
  // The steady clock is CLOCK_MONOTONIC.
  return std::chrono::steady_clock::time_point(std::chrono::seconds(stopped_at.tv_sec) +
                                               std::chrono::nanoseconds(stopped_at.tv_nsec));
}

std::string StopSignalName(int sig) {
  switch (sig) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "signal " + std::to_string(sig);
  }
}

}  // namespace base
