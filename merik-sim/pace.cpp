#include "merik-sim/pace.h"

#include <poll.h>
#include <sys/prctl.h>
#include <time.h>

#include <algorithm>

#include "base/write.h"
#include "merik-sim/stop.h"

namespace sim {

namespace {

constexpr int64_t kNsPerSecond = 1'000'000'000;

// How long before the last piece of a reply the simulator stops sleeping and
// watches the clock: a timer wakes a sleeper some tens of microseconds late
// even with no timer slack, and the last byte's time is the reply's time.
constexpr int64_t kWatch = 150'000;

// Sleeps until the monotonic clock reads `when`, the last `watch` nanoseconds
// watching the clock; false when a stop signal came first. The sleep polls the
// stop descriptor: a signal that lands after the flag was read but before the
// sleep began still ends it (a plain sleep would run its whole length).
bool SleepUntil(int64_t when, int64_t watch = 0) {
  const int64_t wake = when - watch;
  pollfd stop{StopFd(), POLLIN, 0};
  for (;;) {
    if (StopRequested()) return false;
    const int64_t left = wake - Now();
    if (left <= 0) break;
    const timespec ts{static_cast<time_t>(left / kNsPerSecond), static_cast<long>(left % kNsPerSecond)};
    if (::ppoll(&stop, 1, &ts, nullptr) > 0) return false;
  }
  while (Now() < when) {}  // at most `watch`: the clock always moves on
  return true;
}

}  // namespace

Pace PaceFor(int baud) {
  Pace pace;
  pace.baud = std::max(baud, 0);
  // A millisecond of the line holds baud / 10 / 1000 bytes.
  pace.piece = static_cast<size_t>(std::max<int64_t>(1, pace.baud / 10'000));
  // The kernel may wake a sleeper up to 50 µs late by default, a good part of a
  // byte at 115200 baud: a paced simulator asks to be woken on time.
  if (pace.baud > 0) prctl(PR_SET_TIMERSLACK, 1UL);
  return pace;
}

int64_t Now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * kNsPerSecond + ts.tv_nsec;
}

int64_t LineTime(const Pace& pace, int64_t bytes) {
  if (pace.baud <= 0) return 0;
  // Ten bit times a byte; rounded up, so a byte never takes less than the line allows.
  return (bytes * 10 * kNsPerSecond + pace.baud - 1) / pace.baud;
}

int64_t CommandArrival(Pace& pace, size_t bytes, int64_t first_seen) {
  if (pace.baud <= 0) return 0;
  pace.in_free = std::max(first_seen, pace.in_free) + LineTime(pace, static_cast<int64_t>(bytes));
  return pace.in_free;
}

bool PacedWrite(Pace& pace, int fd, std::string_view data, size_t free_bytes, int64_t not_before, size_t piece) {
  if (piece == 0) piece = pace.piece;
  free_bytes = std::min(free_bytes, data.size());
  const int64_t start = std::max(not_before, pace.out_free);
  size_t at = 0;
  while (at < data.size()) {
    // The first piece carries the frame head along with its line bytes.
    size_t end = std::min(data.size(), (at == 0 ? free_bytes : at) + piece);
    const int64_t due = start + LineTime(pace, static_cast<int64_t>(end - free_bytes));
    if (!SleepUntil(due, end == data.size() ? kWatch : 0)) return false;
    if (base::WriteAll(fd, data.substr(at, end - at), StopRequested)) return false;
    at = end;
  }
  pace.out_free = start + LineTime(pace, static_cast<int64_t>(data.size() - free_bytes));
  return true;
}

}  // namespace sim
