#pragma once
// The stop signals (SIGINT, SIGTERM) as a descriptor that every wait polls
// beside its own: the one piece of process-wide state of the serving loop.

namespace sim {

// Routes the stop signals to the stop descriptor and ignores SIGPIPE, so a
// client that leaves turns into a failed write. Fatal when it cannot.
void InstallStopSignals();

// The descriptor that becomes readable once a stop signal arrived; -1 before
// InstallStopSignals.
int StopFd();

// True once a stop signal arrived.
bool StopRequested();

}  // namespace sim
