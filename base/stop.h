#pragma once
// Stop signals (SIGINT, SIGTERM, SIGHUP) never cut an exchange with the module
// in half. The first one is only noted; the program looks at the note between
// two exchanges and stops there, so the reply to the command in flight has
// been read and the line stays in step for the next run. A second stop signal
// ends the program at once (the module may never answer, and no exchange has a
// time limit).

#include <string>

namespace base {

// Installs the handler for the three stop signals, except for those the
// program was started with ignored: they stay ignored. System calls they interrupt
// fail with EINTR rather than restart: the reads and writes of an exchange
// retry, and a wait with nothing in flight (for the module's lock) can stop.
void CatchStopSignals();

// The stop signal that has arrived, or 0.
int StopSignal();

// "SIGINT", "SIGTERM" or "SIGHUP"; "signal N" for any other number.
std::string StopSignalName(int sig);

}  // namespace base
