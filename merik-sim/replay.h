#pragma once
// A site's session played back: the module's side of a conversation, taken
// from the frame trace a program writes on standard error with
// sts_debug = true. Each "SEND" line holds a command, each "RECV" line the
// module's reply to it; every other line is ignored.
//
// Serial form, the text escaped as the link shows module text (control
// characters, bytes that are not UTF-8 and characters that do not print
// become \r, \xNN, \u00a0 ...; a backslash stays as it is; a reply's final CR
// is written raw):
//   YYYY/MM/DD HH:MM:SS SEND <command and checksum, escaped>
//   YYYY/MM/DD HH:MM:SS RECV <reply, escaped><CR>
// Network form, the bytes in upper-case hex, which is exact:
//   YYYY/MM/DD HH:MM:SS SEND <command, escaped> <hex of the whole frame>
//   YYYY/MM/DD HH:MM:SS RECV <hex of length and header> <hex of payload> <payload, escaped>
//
// The trace holds payloads, not frames: a serial trace replays over a socket
// and a network trace over the serial line.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace sim {

// One command of the trace and the reply the module gave.
struct TracedExchange {
  std::string command;    // the line sent: command and checksum digits, without the CR
  std::string shown;      // the line as the trace shows it, escaped
  bool exact = false;     // network form: `command` holds the exact bytes
  bool answered = false;  // the trace holds the reply (a trace cut short may not)
  std::string reply;      // the reply's bytes, with its CR when it had one
};

struct Trace {
  std::vector<TracedExchange> exchanges;
};

// A trace file larger than this is refused rather than read into memory.
inline constexpr size_t kMaxTraceBytes = size_t{256} << 20;

// The exchanges in a trace text; an error names the line that breaks the
// order of one conversation (a reply with no command before it, or two
// commands with no reply between them).
std::pair<Trace, base::Error> ParseTrace(std::string_view text);

// ParseTrace of the file at `path`.
std::pair<Trace, base::Error> LoadTrace(const std::string& path);

// The bytes an escaped serial text stands for. A backslash that starts no
// escape stands for itself; one that does is read as the escape.
std::string Unescape(std::string_view shown);

// The reply the trace holds for command `number` (from 1) when `line` (the
// command and checksum as they arrived, without the CR) is the command traced
// there; otherwise an error saying, in one line, how it differs.
std::pair<std::string_view, base::Error> ReplayAnswer(const Trace& trace, int number, std::string_view line);

}  // namespace sim
