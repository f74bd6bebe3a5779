#pragma once
// What every program does first, before the settings are read or the module is
// opened, so that nothing later can be confused by the world it was started in.

namespace base {

// Makes descriptors 0, 1 and 2 safe: each one that is closed is held open on
// the null device, so no file, socket or serial line opened later can take the
// number of a standard stream (a table or a log line written there would go to
// the module). Standard output and error held this way are opened for reading
// only: writing to them fails, so a program started with them closed reports
// its output as not written instead of claiming success.
// Then ignores SIGPIPE (a write to a closed pipe fails like any failed write)
// and installs the stop-signal handler (base/stop.h).
void StartProgram();

// The whole life of a program: StartProgram, then `body`. An exception that
// escapes `body` (an allocation that failed) ends the run with one log line and
// status 1 instead of an abort; the system releases the module's lock.
int RunProgram(int (*body)(int argc, char** argv), int argc, char** argv);

}  // namespace base
