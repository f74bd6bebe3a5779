#pragma once
// The link to the security module: opening it over a serial device, a
// Unix-domain socket or TCP; sending one command and reading one reply at a
// time; parsing replies; and the typed fields in which parameters travel.
//
// The link is process-wide: one connection per process, opened by Connect and
// released by Close. Every call below runs on the one thread of the program.

#include <cstdint>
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

// --- Framing (network.cpp, serial.cpp) ---

// Sends one command with its checksum in the framing of the open transport.
void Send(std::string_view command);

// Reads exactly one reply and returns its text as received (on a serial line
// up to and including the carriage return; on the network the frame payload).
std::string Recv();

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

// The source-like form of a response for messages:
// sts6.Response{ID:"…", Status:0, Send:"…", Recv:"…", Body:[]string{…}}
std::string Describe(const Response& response);

// Fills each "%s" of `format` with the next argument, sends the command and
// parses its one reply. Errors: "recv", "undefined error: ...", "status code
// ...", "sts6: <response>", and a reply too short or a command too long.
std::pair<Response, base::Error> Query(std::string_view format, const std::vector<std::string>& args = {});

// Parses a reply text as Query does (the part of Query that needs no link).
std::pair<Response, base::Error> ParseReply(std::string command, std::string reply);

// --- Typed fields (ptvd.cpp) ---

// "N" and the decimal number: PrInt(-7) == "N-7".
std::string PrInt(int64_t value);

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
