#pragma once
// A site's session played back: the module's side of a conversation, taken
// from the frame trace a program writes on standard error with
// sts_debug = true. Each "SEND" line holds a command, each "RECV" line the
// module's reply to it. Two other lines of the link matter: "read error..."
// just before a serial RECV line says the reply broke off (it has no CR), and
// "discarded a reply to another command" after one says the link read on for
// the reply to its own command, in a further RECV line. Every other line is
// ignored.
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
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace sim {

// Where a text lies in Trace::bytes. Offsets of 32 bits: a trace is far
// smaller than 4 GiB (kMaxTraceBytes), and an exchange costs a few bytes of
// bookkeeping beside its texts, so a trace of many short lines stays small.
struct Span {
  uint32_t at = 0;
  uint32_t size = 0;
};

// One command of the trace and the replies the link read for it.
struct TracedExchange {
  Span command;              // exact: the command and checksum bytes; otherwise the line as the trace shows it, escaped
  bool exact = false;        // network form, whose hex holds the exact bytes
  uint32_t first_reply = 0;  // index of its first reply in Trace::replies
  // The replies read for it: 0 when the trace ends before the reply (the
  // site's program died waiting); more than one when the link discarded
  // replies to another command before its own (each sent again in its place).
  uint32_t replies = 0;
};

struct Trace {
  std::string bytes;  // the commands and replies, one after the other
  std::vector<TracedExchange> exchanges;
  std::vector<Span> replies;  // each with its CR when it had one

  std::string_view Text(Span span) const { return std::string_view(bytes).substr(span.at, span.size); }
  std::string_view Reply(const TracedExchange& exchange, uint32_t i) const {
    return Text(replies[exchange.first_reply + i]);
  }
};

// A trace file larger than this is refused rather than read into memory.
inline constexpr size_t kMaxTraceBytes = size_t{256} << 20;

// The exchanges in a trace text, read in time and memory linear in its size.
// Line ends converted by a mail program or an editor (CR LF, or the CRs taken
// out) are recognised and read as the link wrote them. An error names the
// line that breaks the order of one conversation (a reply with no command
// before it, two commands with no reply between them), a text too long for
// any frame, or line ends converted in part.
std::pair<Trace, base::Error> ParseTrace(std::string_view text);

// ParseTrace of the file at `path`.
std::pair<Trace, base::Error> LoadTrace(const std::string& path);

// The bytes an escaped serial text stands for. A backslash that starts no
// escape stands for itself; one that does is read as the escape.
std::string Unescape(std::string_view shown);

// The replies the trace holds for command `number` (from 1) when `line` (the
// command and checksum as they arrived, without the CR) is the command traced
// there, in the order the module sent them; otherwise an error saying, in one
// line, how it differs (with the position of the first differing byte).
std::pair<std::vector<std::string_view>, base::Error> ReplayAnswer(const Trace& trace, int number,
                                                                   std::string_view line);

}  // namespace sim
