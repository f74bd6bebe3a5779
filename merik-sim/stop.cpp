#include "merik-sim/stop.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "base/error.h"
#include "base/log.h"

namespace sim {

namespace {

int stop_pipe[2] = {-1, -1};
volatile sig_atomic_t stop_requested = 0;
volatile sig_atomic_t watched_fd = -1;

void OnStopSignal(int) {
  int saved = errno;
  stop_requested = 1;
  if (::write(stop_pipe[1], "s", 1) < 0) {}
  if (watched_fd >= 0) ::shutdown(watched_fd, SHUT_RD);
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

bool StopRequested() { return stop_requested != 0; }

void WatchForStop(int fd) { watched_fd = fd; }

}  // namespace sim
