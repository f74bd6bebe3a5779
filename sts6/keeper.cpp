#include "sts6/keeper.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <new>
#include <string>

#include "base/error.h"
#include "base/log.h"
#include "sts6/link.h"

namespace sts6 {

namespace {

constexpr const char* kDiedOwing = "the run ended while the module owed it a reply: ";

// Closes the descriptors from `first` to `last`; one by one (up to the process's
// limit) on a kernel without close_range.
void CloseRange(unsigned first, unsigned last) {
  if (::close_range(first, last, 0) == 0) return;
  const long limit = ::sysconf(_SC_OPEN_MAX);
  const unsigned end = std::min<unsigned long>(last, limit > 0 ? static_cast<unsigned long>(limit) - 1 : 1023);
  for (unsigned fd = first; fd <= end; ++fd) ::close(static_cast<int>(fd));
}

// Closes every descriptor but the ones in `keep`.
void CloseAllBut(std::array<int, 3> keep) {
  std::sort(keep.begin(), keep.end());
  unsigned first = 0;
  for (int fd : keep) {
    if (static_cast<unsigned>(fd) > first) CloseRange(first, static_cast<unsigned>(fd) - 1);
    first = static_cast<unsigned>(fd) + 1;
  }
  CloseRange(first, UINT_MAX);
}

// The keeper obeys the stop signals as any process does: the program's handlers
// (which only take note) give way to the default action, and a signal the
// program's caller chose to ignore stays ignored.
void DefaultStopSignals() {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction now {};
    if (::sigaction(sig, nullptr, &now) == 0 && now.sa_handler != SIG_IGN) ::signal(sig, SIG_DFL);
  }
  // Its one log line may go to a pipe nobody reads any more: that write fails quietly.
  ::signal(SIGPIPE, SIG_IGN);
}

// Reads and drops the rest of the reply the dead run was owed, up to its
// carriage return, within kOwedReplyWait and the longest reply; says in one
// line what it found.
void DrainOwedReply(int device) {
  Reader reader;
  reader.fd = device;
  reader.deadline = std::chrono::steady_clock::now() + kOwedReplyWait;
  std::string text;
  const base::Error err = readLine(reader, text);
  const std::string bytes = std::to_string(text.size()) + (text.size() == 1 ? " byte" : " bytes");
  std::string what;
  if (!err) {
    what = "read and dropped " + bytes + " before releasing the module";
  } else if (reader.expired) {
    what = "no carriage return came within " + std::to_string(kOwedReplyWait.count()) + " s (" + bytes +
           " dropped); released the module";
  } else if (text.size() >= kMaxPayload) {
    what = "dropped " + bytes + " without a carriage return; released the module";
  } else {
    what = "the line failed after " + bytes + " (" + err.Text() + "); released the module";
  }
  base::Log(kDiedOwing + what);
}

// The keeper's whole life: in a session of its own (a signal to the program's
// process group or a Ctrl-C on its terminal does not reach it), holding only
// the device, its end of the stream pair and standard error, it waits for the program to end.
[[noreturn]] void Keep(int device, int wake, const std::atomic<int>* owed) {
  ::setsid();
  DefaultStopSignals();
  CloseAllBut({STDERR_FILENO, device, wake});
  // Out of the program's group now: the program may go on (see StartKeeper).
  char byte = 1;
  ::send(wake, &byte, 1, MSG_NOSIGNAL);
  while (::read(wake, &byte, 1) < 0 && errno == EINTR) {}
  try {
    if (owed->load(std::memory_order_relaxed) != 0) DrainOwedReply(device);
  } catch (...) {
    // Out of memory for a log line: the line is released all the same.
  }
  // No atexit handler and no destructor of the program's runs here: it is the program's.
  ::_exit(0);
}

}  // namespace

void StartKeeper(int device) {
  void* page = ::mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) base::Fatal("can't start device keeper: mmap: " + base::ErrnoText(errno) + "\n");
  auto* owed = new (page) std::atomic<int>(0);
  // One stream pair: the keeper says once that it is ready, and sees its end
  // when the program closes its side or dies.
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
    base::Fatal("can't start device keeper: socketpair: " + base::ErrnoText(errno) + "\n");
  const pid_t pid = ::fork();
  if (pid < 0) base::Fatal("can't start device keeper: fork: " + base::ErrnoText(errno) + "\n");
  if (pid == 0) Keep(device, pair[1], owed);
  ::close(pair[1]);
  Keeper& keeper = TheLink().keeper;
  keeper.owed = owed;
  keeper.wake = pair[0];
  keeper.pid = pid;
  // No command goes out before the keeper has left the program's process
  // group: a kill of the whole group right after the first command would
  // otherwise take the keeper too, before it had a session of its own.
  char ready = 0;
  ssize_t n = 0;
  while ((n = ::read(pair[0], &ready, 1)) < 0 && errno == EINTR) {}
  if (n != 1) base::Fatal("can't start device keeper: it ended before it was ready\n");
}

void MarkReplyOwed(bool owed) {
  if (std::atomic<int>* page = TheLink().keeper.owed) page->store(owed ? 1 : 0, std::memory_order_relaxed);
}

void StopKeeper() {
  Keeper& keeper = TheLink().keeper;
  if (keeper.pid < 0) return;
  MarkReplyOwed(false);
  ::close(keeper.wake);
  keeper.wake = -1;
  while (::waitpid(keeper.pid, nullptr, 0) < 0 && errno == EINTR) {}
  keeper.pid = -1;
}

}  // namespace sts6
