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

// True once a stop signal arrived (a flag the handler sets: no system call).
bool StopRequested();

// While `fd` is watched, a stop signal also shuts it down for reading, so that
// a blocking read on it returns at once, even one that had not begun when the
// signal came. -1 watches nothing.
void WatchForStop(int fd);

}  // namespace sim
