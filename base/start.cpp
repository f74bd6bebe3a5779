#include "base/start.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <initializer_list>
#include <new>
#include <string>

#include "base/log.h"
#include "base/stop.h"

namespace base {

namespace {

// Holds `fd` on the null device when it is closed. The lower standard
// descriptors are open by then, so open() returns exactly `fd`.
void HoldOpen(int fd) {
  if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) return;
  int held = ::open("/dev/null", O_RDONLY);
  if (held == fd) return;
  // Without the null device the standard descriptors cannot be made safe: stop
  // before anything is opened, saying so if standard error is there to hear it.
  static const char kMessage[] = "can't hold the standard descriptors open on /dev/null\n";
  if (fd != STDERR_FILENO) (void)!::write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
  std::_Exit(1);
}

}  // namespace

void StartProgram() {
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) HoldOpen(fd);
  // A reader that went away (a closed pipe) makes a write fail like any other
  // failed write: standard output reports it, a log line is lost, and the
  // exchange with the module goes on. Never a death by signal mid-load.
  ::signal(SIGPIPE, SIG_IGN);
  CatchStopSignals();
}

int RunProgram(int (*body)(int argc, char** argv), int argc, char** argv) {
  StartProgram();
  try {
    return body(argc, argv);
  } catch (const std::bad_alloc&) {
    Log("out of memory");
  } catch (const std::exception& e) {
    Log(std::string("unexpected failure: ") + e.what());
  }
  return 1;
}

}  // namespace base
