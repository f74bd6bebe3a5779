#pragma once
// The process-wide link state shared by the connection and framing code.
// Internal to sts6: the rest of the system talks through sts6.h.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "sts6/frame.h"
#include "sts6/mark.h"

namespace sts6 {

// A 4096-byte write buffer over a file descriptor. Flush writes everything held
// in as few write calls as the kernel allows and says whether all of it went
// out; a failure is not reported otherwise (a lost command shows up as a
// missing reply).
struct Writer {
  int fd = -1;
  bool socket = false;     // sockets are written with MSG_NOSIGNAL: no SIGPIPE death
  bool stoppable = false;  // a stop signal ends a write the peer does not take (see StopInFlight)
  char buf[4096];
  size_t used = 0;

  void Write(std::string_view data);
  bool Flush();
};

// A 4096-byte read buffer over a file descriptor. It lives as long as the link,
// so bytes that arrive beyond one reply are kept for the next one. Without a
// descriptor it reads from `source` (for fuzzing and tests of the framing).
struct Reader {
  int fd = -1;
  std::string_view source;
  char buf[4096];
  size_t pos = 0, end = 0;
  // When set, no read waits past this moment: Fill then fails with `expired` set.
  std::chrono::steady_clock::time_point deadline{};
  bool expired = false;
  // Every read asks for the acknowledgement at once (TCP_QUICKACK) before it
  // waits: set by netRecv while a TCP reply that came in pieces is read.
  bool quick_ack = false;
  bool stoppable = false;  // a stop signal ends a wait for input (see StopInFlight)
  // When set, a wait for input still going on at `notice_at` calls `notice`
  // once (a line that says what the run waits for); the wait goes on.
  std::chrono::steady_clock::time_point notice_at{};
  std::function<void()> notice;

  // The next byte, or nothing at end of stream or on a read error; then `error`
  // holds "EOF" or the system's text.
  std::optional<unsigned char> ReadByte(std::string& error);

  // Refills an empty buffer with what the channel holds (waiting for it);
  // false at end of stream or on a read error, with `error` set as above.
  bool Fill(std::string& error);

  // The bytes held and not yet read.
  std::string_view Held() const { return {buf + pos, end - pos}; }
};

// One network frame as read: the 8 bytes of length field (after the stray-zero
// shift) and header, and the payload.
struct Frame {
  std::string head;
  std::string payload;
};

struct Link {
  int device = -1;   // the serial device, when the module is one
  int server = -1;   // the stream connection, when the module is reached over a socket
  bool tcp = false;  // the stream connection is TCP (a reply in pieces is acknowledged at once: netRecv)
  Writer writer;
  Reader reader;
  Frame frame;                                               // the last network frame received, its buffers reused
  std::string line;                                          // the last serial line received, its buffer reused
  std::function<std::string(std::string_view)> stop_report;  // see SetStopReport
  Mark mark;                                                 // the serial line's owed mark (sts6/mark.h)
  bool resyncing = false;                                    // the line is being put back in step (PutBackInStep)
  std::string_view pending;                                  // the command whose reply is being awaited, while it is
};

// The longest a query waits for its own reply after it discarded a reply to
// another command (see devReplyTo).
inline constexpr std::chrono::seconds kOwedReplyWait{10};

// How long a wait for a serial reply goes on before the run says what it waits
// for (the wait itself has no limit).
inline constexpr std::chrono::seconds kSlowReply{5};

// From now on, a wait for input that lasts kSlowReply says, in one line, that
// the run is still waiting for `what` and how much of it has come (the line
// being read, TheLink().line). EndNotice ends that.
void NoticeSlowReply(std::string what);
void EndNotice();

// How long a stop signal lets the exchange in flight go on: a reply that comes
// within it is read, and the run stops before the next command, knowing all.
inline constexpr std::chrono::milliseconds kStopGrace{1000};

// The one link of the process, reached through TheLink. A plain global rather
// than a function's static: no once-only guard on each of the many uses per
// command. Nothing touches it before main.
extern Link the_link;
inline Link& TheLink() { return the_link; }

// Installs `fd` as the open channel with fresh buffers over it.
void Install(int fd, bool is_device);

// Ends the run when a stop signal has arrived (see SetStopReport); returns otherwise.
void StopIfSignalled();

// Ends the run on a stop signal in the middle of an exchange, once kStopGrace
// has passed: the reply left unread stays owed in the line's mark, and the
// line says which command it was.
[[noreturn]] void StopInFlight();

void serial(const std::string& file);
void dial(const std::string& kind, const std::string& addr);

void devSend(std::string_view command);
void netSend(std::string_view command);

// The reply text, valid until the next receive (it lives in the link).
std::string_view devRecv();
// The reply to `command` on the serial line: replies that answer another command
// of the protocol are logged and discarded; after one, the wait for the next
// reply is bounded (kOwedReplyWait), and the run ends with one line past it.
// The mark is cleared once a whole reply to the command is read.
std::string_view devReplyTo(std::string_view command);
std::string_view netRecv();

// Reads one frame into `frame`, replacing its texts but keeping their
// capacity, so that a link that reads one frame after another allocates
// nothing once its buffers have grown. Errors: the stream ended or failed
// ("EOF" or the system's text), or the length cannot hold the header.
base::Error readFrame(Reader& reader, Frame& frame);
std::pair<Frame, base::Error> readFrame(Reader& reader);

// Reads up to and including the first carriage return into `text` (replaced,
// capacity kept). On a failure the error is set and the text holds what was
// read before it. A reply holds at most kMaxPayload bytes, its carriage return
// included: after kMaxPayload bytes without one the reading stops with an
// error, and the text then holds those kMaxPayload bytes.
base::Error readLine(Reader& reader, std::string& text);
// The same into a text of its own.
std::pair<std::string, base::Error> readLine(Reader& reader);

// Appends exactly `size` bytes to `bytes`, or returns the error that stopped
// the reading (the bytes read before it appended).
base::Error readSome(Reader& reader, size_t size, std::string& bytes);

// Bytes as upper-case hexadecimal without separators.
std::string Hex(std::string_view bytes);

}  // namespace sts6
