#pragma once
// The module's wire framing, the one place that knows it; the link, the
// simulator, the test peer and the benchmarks all frame and unframe with it.
//
// Serial line: the command text, its checksum as four upper-case hexadecimal
// digits, and a carriage return. No length, no header.
//
// Network frame (TCP and Unix-domain sockets), the same in both directions:
//   offset 0, 2 bytes   length, big-endian: the bytes that follow (6 + payload)
//   offset 2, 6 bytes   header ED F1 2B 00 FE ED
//   offset 8            payload: a serial line (a command, or a reply)

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace sts6 {

// The fixed network frame header.
inline constexpr std::string_view kHeader{"\xED\xF1\x2B\x00\xFE\xED", 6};

// The length field and the header: the bytes in front of every payload.
inline constexpr size_t kFrameHeadSize = 2 + kHeader.size();

// The most payload bytes one network frame can carry.
inline constexpr size_t kMaxPayload = 65535 - kHeader.size();

// The byte that ends a serial line, on its own or inside a frame.
inline constexpr char kLineEnd = '\r';

// The command followed by its checksum text ("%s%04X"), without the line end.
std::string WithChecksum(std::string_view command);

// The serial line for `command`: command, checksum, carriage return.
std::string EncodeLine(std::string_view command);

// The length field and the header in front of a payload of `size` bytes, for
// a frame built in place. The size must fit (kMaxPayload).
std::array<char, kFrameHeadSize> FrameHead(size_t size);

// Appends the network frame around `payload` to `out`. The payload must fit
// (kMaxPayload); the query layer refuses longer commands before they get here.
void AppendFrame(std::string& out, std::string_view payload);

// The network frame around `payload`.
std::string EncodeFrame(std::string_view payload);

// The payload size a length field announces (its two bytes as they arrived);
// an error when the length cannot even hold the header.
std::pair<size_t, base::Error> PayloadSize(unsigned char high, unsigned char low);

// One network frame at the start of a byte buffer.
struct FrameView {
  size_t size = 0;           // bytes the frame takes in the buffer; 0 while incomplete
  std::string_view head;     // the length field and the header as received
  std::string_view payload;  // the payload, unexamined
};

// Decodes the frame at the start of `bytes`. While the buffer holds only part
// of it, size is 0 and there is no error. A length too short for the header is
// an error; size then counts the bytes that length claims, so a reader can
// drop them and go on, and the views are empty.
std::pair<FrameView, base::Error> DecodeFrame(std::string_view bytes);

// One serial line at the start of a byte buffer.
struct LineView {
  size_t size = 0;        // bytes up to and including the line end; 0 while none arrived
  std::string_view line;  // the line without its line end
};

// Finds the serial line at the start of `bytes`.
LineView DecodeLine(std::string_view bytes);

// The command in a line without its line end: everything before the four
// checksum digits; the whole line when it is shorter than that.
std::string_view CommandOf(std::string_view line);

}  // namespace sts6

namespace sts6 {

// Whether `reply` ends the way every reply ends: its last field, "~", four
// hexadecimal digits (their value is not checked) and the carriage return; or,
// for a reply without fields, the identifier and status followed directly by
// the four digits and the carriage return. On a serial line a reply ends at
// its first carriage return, so one inside a reply makes it end otherwise.
bool EndsLikeReply(std::string_view reply);

}  // namespace sts6
