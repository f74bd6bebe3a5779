/*
 * Turns commands into the bytes that go out on the wire and cuts received bytes back into frames
 * and lines. Going out, a command gains its checksum and line end, and that line can then become a
 * network frame's payload. Coming in, the decoders copy no bytes: their views point into the
 * caller's buffer, which must outlive them.
 */
#include "sts6/frame.h"

#include <algorithm>

#include "crc16/crc16.h"

namespace sts6 {

std::string WithChecksum(std::string_view command) {
  std::string line;
  // Room for the four digits and for the line end that EncodeLine adds, so neither has to
  // reallocate.
  line.reserve(command.size() + 5);
  line += command;
  line += crc16::ChecksumText(command);
  return line;
}

std::string EncodeLine(std::string_view command) {
  std::string line = WithChecksum(command);
  line += kLineEnd;
  return line;
}

std::array<char, kFrameHeadSize> FrameHead(size_t size) {
  const size_t n = size + kHeader.size();
  // A 10-byte payload gives n = 16, stored as 00 10; above kMaxPayload the masks would drop high
  // bits.
  std::array<char, kFrameHeadSize> head{static_cast<char>((n >> 8) & 0xFF), static_cast<char>(n & 0xFF)};
  std::copy(kHeader.begin(), kHeader.end(), head.begin() + 2);
  return head;
}

void AppendFrame(std::string& out, std::string_view payload) {
  const auto head = FrameHead(payload.size());
  out.append(head.data(), head.size());
  out += payload;
}

std::string EncodeFrame(std::string_view payload) {
  std::string frame;
  frame.reserve(kFrameHeadSize + payload.size());
  AppendFrame(frame, payload);
  return frame;
}

std::pair<size_t, base::Error> PayloadSize(unsigned char high, unsigned char low) {
  size_t n = (static_cast<size_t>(high) << 8) | low;
  // Must come before the subtraction below, which is unsigned: 3 - 6 would wrap to a huge size.
  if (n < kHeader.size()) {
    // Appended rather than "text" + std::to_string(n): GCC 12 warns falsely
    // (-Wrestrict) about the inlined insert at the front of a string.
    std::string message = "frame length ";
    message.append(std::to_string(n)).append(" is shorter than the ");
    message.append(std::to_string(kHeader.size())).append("-byte frame header");
    return {0, base::Error::New(message)};
  }
  return {n - kHeader.size(), {}};
}

std::pair<FrameView, base::Error> DecodeFrame(std::string_view bytes) {
  if (bytes.size() < 2) return {{}, {}};
  auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
  auto [size, err] = PayloadSize(byte(0), byte(1));
  // Taken from the raw bytes because size is 0 on an error: 00 03 claims 2 + 3 = 5 bytes.
  size_t whole = 2 + ((static_cast<size_t>(byte(0)) << 8) | byte(1));
  // Tested before the error, so a caller told to drop whole bytes already holds them all.
  if (bytes.size() < whole) return {{}, {}};
  if (err) return {FrameView{whole, {}, {}}, err};
  return {FrameView{whole, bytes.substr(0, kFrameHeadSize), bytes.substr(kFrameHeadSize, size)}, {}};
}

LineView DecodeLine(std::string_view bytes) {
  size_t end = bytes.find(kLineEnd);
  if (end == std::string_view::npos) return {};
  return {end + 1, bytes.substr(0, end)};
}

std::string_view CommandOf(std::string_view line) { return line.size() >= 4 ? line.substr(0, line.size() - 4) : line; }

}  // namespace sts6

namespace sts6 {

bool EndsLikeReply(std::string_view reply) {
  // Identifier (5), status (2), four digits and the carriage return.
  constexpr size_t kShortest = 12;
  if (reply.size() < kShortest || reply.back() != kLineEnd) return false;
  const std::string_view digits = reply.substr(reply.size() - 5, 4);
  for (char c : digits) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
    if (!hex) return false;
  }
  // In "SM!KF00~1234\r", 13 bytes, index 7 must be the tilde; at exactly 12 bytes no separator is
  // looked for.
  return reply.size() == kShortest || reply[reply.size() - 6] == '~';
}

}  // namespace sts6
