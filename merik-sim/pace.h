#pragma once
// The pace of a serial line: with --baud N every byte the simulator receives
// or sends takes ten bit times (start, eight data, stop) of a line of N baud,
// on every transport, so a socket behaves like the module's cable. The two
// directions are independent, as on a full-duplex line. Only the bytes a
// serial line would carry count: a network frame's length and header travel
// for free with the first byte of their payload.
//
// Sending is timed against a clock rather than slept per reply: the reply's
// first byte leaves at t0, once the command's last byte has arrived and the
// line is free, and the piece of the reply that ends with its byte k is
// written no earlier than t0 + k * 10 / N seconds, in pieces of about a
// millisecond, so the last byte is out B * 10 / N seconds after the first
// without a system call per byte. t0 is the line's time, not the moment the
// simulator got round to it: a late wake-up of the simulator is caught up by
// the pieces that follow, as the module's own line would not have waited.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace sim {

struct Pace {
  int64_t baud = 0;      // 0: no line delay
  size_t piece = 1;      // bytes written at once: about a millisecond of the line
  int64_t in_free = 0;   // when the last byte received so far has wholly arrived (ns, monotonic)
  int64_t out_free = 0;  // when the last byte sent so far has wholly left (ns, monotonic)
};

// A pace for a line of `baud` bits per second; 0 paces nothing.
Pace PaceFor(int baud);

// The monotonic clock in nanoseconds.
int64_t Now();

// The time `bytes` bytes take on the line, in nanoseconds.
int64_t LineTime(const Pace& pace, int64_t bytes);

// When a command of `bytes` line bytes, whose first byte reached us at
// `first_seen`, has wholly arrived: no byte of its answer leaves before then.
int64_t CommandArrival(Pace& pace, size_t bytes, int64_t first_seen);

// Writes `data` to `fd` at the line's pace, its first byte leaving no earlier
// than `not_before` and after everything sent before: its first `free_bytes`
// bytes (a frame head) go with the first byte of the rest. `piece` overrides
// the pace's piece size when above 0. False when the peer is gone or a stop
// signal came.
bool PacedWrite(Pace& pace, int fd, std::string_view data, size_t free_bytes, int64_t not_before, size_t piece = 0);

}  // namespace sim
