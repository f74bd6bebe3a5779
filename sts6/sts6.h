#pragma once
// The link to the security module: opening it over a serial device, a
// Unix-domain socket or TCP; sending one command and reading one reply at a
// time; parsing replies; and the typed fields in which parameters travel.
//
// The link is process-wide: one connection per process, opened by Connect and
// released by Close. Every call below runs on the one thread of the program.

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "sts6/frame.h"

namespace sts6 {

// --- Connection (connect.cpp, serial.cpp) ---

// Start-up preparation of the link, run once after the settings are loaded;
// Connect runs it too. Nothing is left to build: the frame header is a
// constant (sts6/frame.h) and the TCP address matcher needs no compiling.
void Prepare();

// Opens the module named by `device`: a text holding a dotted IPv4 address and
// port is dialled over TCP; a device node is set up with stty, opened and
// locked; a socket is dialled as a Unix-domain socket. Failures are fatal.
void Connect(const std::string& device);

// Releases the serial lock and closes the channel. Harmless without Connect.
void Close();

// A stop signal (base/stop.h) ends the run: between two exchanges before the
// next command is sent, or, when the reply in flight does not come within a
// short grace, without it (on a serial line the mark keeps it owed for the next
// run). The link is closed and "interrupted by SIGINT: <report>" is logged,
// exit status 1. `report` says how far the program got; it is given the command
// whose answer was not read, or an empty text when every command sent was
// answered. By default the line says that every command sent was answered, or
// which command's answer was not read. nullptr restores that.
void SetStopReport(std::function<std::string(std::string_view unanswered)> report);

// --- Framing (network.cpp, serial.cpp) ---

// Sends one command with its checksum in the framing of the open transport.
void Send(std::string_view command);

// Reads exactly one reply and returns its text as received (on a serial line
// up to and including the carriage return; on the network the frame payload).
// The text lives in the link's receive buffer until the next Recv.
std::string_view Recv();

// The wire framing itself (header, encoders, decoders) is in sts6/frame.h.

// --- Queries (query.cpp) ---

// One parsed reply.
struct Response {
  std::string ID;                 // the first 5 characters of the reply
  int Status = 0;                 // characters 6 and 7 as a number; 0 is success
  std::string Send;               // the command as sent, without checksum and CR
  std::string Recv;               // the reply exactly as received
  std::vector<std::string> Body;  // the "~"-separated fields, type letters kept
};

// The same reply parsed in place: its texts are views into the link's own
// buffers (the command as sent, the reply as received), valid until the next
// query. The body is kept as its text and read field by field (Fields), so a
// query allocates nothing; a caller that keeps a reply copies it (Own).
struct ReplyView {
  std::string_view ID;
  int Status = 0;
  std::string_view Send;
  std::string_view Recv;
  std::string_view Body;  // the fields with their "~" between them
  bool HasBody = false;   // a body is there (an empty text is then one empty field)
};

// Reads a reply's body fields one after another, every piece counting.
class Fields {
 public:
  explicit Fields(const ReplyView& reply) : rest_(reply.Body), done_(!reply.HasBody) {}
  // The next field, or false after the last one.
  bool Next(std::string_view& field) {
    if (done_) return false;
    const size_t tilde = rest_.find('~');
    field = rest_.substr(0, tilde);
    if (tilde == std::string_view::npos) done_ = true;
    else rest_.remove_prefix(tilde + 1);
    return true;
  }

 private:
  std::string_view rest_;
  bool done_;
};

// A reply that owns its texts.
Response Own(const ReplyView& reply);

// A view of a response (of its Recv for the body): for code that reads replies
// as views to read a Response that was parsed and kept.
ReplyView ViewOf(const Response& response);

// The source-like form of a response for messages:
// sts6.Response{ID:"…", Status:0, Send:"…", Recv:"…", Body:[]string{…}}
std::string Describe(const Response& response);
std::string Describe(const ReplyView& reply);

// A whole reply as messages and log lines show it: control characters escaped
// (base::Escape), except the carriage return that ends the reply, so a module
// or a cable cannot send escape sequences to the operator's terminal. A piece
// of a reply (status characters, a field) is shown with base::Escape alone: a
// carriage return in it is no reply's end.
std::string Printable(std::string_view module_text);

// Whether the open link can carry `command`: a network frame's 16-bit length
// holds at most kMaxPayload bytes of command, checksum and carriage return; a
// serial line has no such bound. Query sends nothing that does not fit.
bool CommandFits(std::string_view command);

// Fills each "%s" of `format` with the next argument, sends the command and
// parses its one reply. Errors: "recv", "undefined error: ...", "status code
// ...", "sts6: <response>", and a reply too short or a command too long.
std::pair<Response, base::Error> Query(std::string_view format, std::initializer_list<std::string_view> args = {});

// Query without a copy: the reply's texts stay in the link's buffers (see
// ReplyView), reused by the next query, so no query allocates memory once the
// buffers have grown to the longest command and reply.
std::pair<ReplyView, base::Error> QueryView(std::string_view format, std::initializer_list<std::string_view> args = {});

// Parses a reply text as Query does (the part of Query that needs no link).
std::pair<Response, base::Error> ParseReply(std::string_view command, std::string_view reply);

// --- Typed fields (ptvd.cpp) ---

// "N" and the decimal number: PrInt(-7) == "N-7".
std::string PrInt(int64_t value);

// The same field written into `buffer`, for a query that allocates nothing.
using IntField = std::array<char, 21>;  // "N" and up to 20 characters of a 64-bit number
std::string_view PrInt(int64_t value, IntField& buffer);

// "P" and the characters of `text` from space to "}", invalid UTF-8 and every
// other character dropped; at most 65534 characters are kept.
std::string PrStr(std::string_view text);

// The field without its type letter; empty for an empty field.
std::string RdStr(std::string_view field);

// The field's value as a decimal number clamped to 32 bits; 0 when it is none.
int32_t RdInt(std::string_view field);

// RdStr of each field, in order.
std::vector<std::string> Strings(const std::vector<std::string>& fields);

// A decimal integer text (optional sign, then digits) clamped to 32 bits, or 0.
int32_t ParseInt32(std::string_view text);

}  // namespace sts6
