#pragma once
// Stop signals (SIGINT, SIGTERM, SIGHUP) end a run promptly without cutting an
// exchange with the module in half blindly. The first one is only noted: the
// program looks at the note between two exchanges and stops there; in the
// middle of one, the exchange gets a short grace to finish, and past it the run
// stops all the same, its reply left owed (the link keeps the line in step for
// the next run). A second stop signal ends the program at once.

#include <chrono>
#include <string>

namespace base {

// Installs the handler for the three stop signals, except for those the
// program was started with ignored: they stay ignored. System calls they interrupt
// fail with EINTR rather than restart: the reads and writes of an exchange
// look at the note, and a wait with nothing in flight (for the module's lock) can stop.
// A signal that lands just before a read begins cannot leave it waiting: the
// handler also sets a one-second alarm whose (caught) signal interrupts that read.
void CatchStopSignals();

// The stop signal that has arrived, or 0.
int StopSignal();

// When the stop signal arrived (steady clock); meaningful once StopSignal() is not 0.
std::chrono::steady_clock::time_point StopTime();

// "SIGINT", "SIGTERM" or "SIGHUP"; "signal N" for any other number.
std::string StopSignalName(int sig);

}  // namespace base
