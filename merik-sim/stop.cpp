/*
 * Signals become bytes in a pipe: the handler writes one, and StopRequested polls the read end
 * without taking it out, so asking does not clear the stop.
 */
#include "merik-sim/stop.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "base/error.h"
#include "base/log.h"

namespace sim {

namespace {

int stop_pipe[2] = {-1, -1};

void OnStopSignal(int) {
  int saved = errno;
  // When the pipe is full this write fails instead of blocking, and the read end is readable
  // already.
  if (::write(stop_pipe[1], "s", 1) < 0) {}
  errno = saved;
}

}  // namespace

void InstallStopSignals() {
  if (::pipe2(stop_pipe, O_CLOEXEC | O_NONBLOCK) != 0) base::Fatal("pipe: " + base::ErrnoText(errno));
  struct sigaction sa {};
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

int StopFd() { return stop_pipe[0]; }

bool StopRequested() {
  if (stop_pipe[0] < 0) return false;
  pollfd p{stop_pipe[0], POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

}  // namespace sim
