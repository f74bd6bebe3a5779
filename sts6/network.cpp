// The network framing used over TCP and Unix-domain sockets: a two-byte
// big-endian length, the fixed header ED F1 2B 00 FE ED, then the serial line.

#include <algorithm>
#include <cstdio>

#include "base/log.h"
#include "crc16/crc16.h"
#include "env/env.h"
#include "sts6/link.h"
#include "sts6/sts6.h"

namespace sts6 {

void Send(std::string_view command) {
  if (TheLink().device >= 0) devSend(command);
  else netSend(command);
}

std::string_view Recv() { return TheLink().device >= 0 ? devRecv() : netRecv(); }

void netSend(std::string_view command) {
  // Built in place: length, header, the command, its checksum digits, the
  // carriage return; a command too long for the stack buffer goes in pieces.
  const std::string& header = TheLink().header;
  const size_t n = command.size() + 5 + header.size();
  const char length[2] = {static_cast<char>((n >> 8) & 0xFF), static_cast<char>(n & 0xFF)};
  char digits[4];
  crc16::ChecksumDigits(command, digits);
  Writer& writer = TheLink().writer;
  char frame[128];
  if (2 + n <= sizeof frame) {
    char* at = std::copy(length, length + 2, frame);
    at = std::copy(header.begin(), header.end(), at);
    at = std::copy(command.begin(), command.end(), at);
    at = std::copy(digits, digits + 4, at);
    *at++ = '\r';
    writer.Write({frame, static_cast<size_t>(at - frame)});
  } else {
    writer.Write({length, 2});
    writer.Write(header);
    writer.Write(command);
    writer.Write({digits, 4});
    writer.Write("\r");
  }
  if (env::STSDebug) {
    const std::string line = std::string(command) + std::string(digits, 4);
    base::Log("SEND " + line + " " + Hex(std::string(length, 2) + header + line + "\r") + "\n");
  }
  writer.Flush();
}

base::Error readSome(Reader& reader, size_t size, std::string& bytes) {
  std::string error;
  while (size > 0) {
    if (reader.pos < reader.end) {
      // Take what the buffer holds in one copy; ReadByte refills it when empty.
      size_t n = std::min(size, reader.end - reader.pos);
      bytes.append(reader.buf + reader.pos, n);
      reader.pos += n;
      size -= n;
      continue;
    }
    auto byte = reader.ReadByte(error);
    if (!byte) return base::Error::New(error);
    bytes += static_cast<char>(*byte);
    --size;
  }
  return {};
}

base::Error readFrame(Reader& reader, Frame& frame) {
  constexpr size_t kHeaderSize = 6;
  std::string& head = frame.head;
  head.clear();
  frame.payload.clear();
  if (base::Error err = readSome(reader, 2, head)) return err;
  if (head[0] == 0 && head[1] == 0) {
    // One stray zero byte before a frame: drop it and take the next byte along.
    head.erase(0, 1);
    if (base::Error err = readSome(reader, 1, head)) return err;
  }
  size_t n = (static_cast<unsigned char>(head[0]) << 8) | static_cast<unsigned char>(head[1]);
  if (n < kHeaderSize) {
    // Without a whole header the frame boundaries are lost: nothing after this can be trusted.
    return base::Error::New("frame length " + std::to_string(n) + " is shorter than the " +
                            std::to_string(kHeaderSize) + "-byte frame header");
  }
  if (base::Error err = readSome(reader, kHeaderSize, head)) return err;
  return readSome(reader, n - kHeaderSize, frame.payload);
}

std::pair<Frame, base::Error> readFrame(Reader& reader) {
  Frame frame;
  base::Error err = readFrame(reader, frame);
  if (err) return {Frame{}, std::move(err)};
  return {std::move(frame), base::Error()};
}

std::string_view netRecv() {
  Link& link = TheLink();
  Reader& reader = link.reader;
  std::string error;
  if (!reader.Fill(error)) base::Fatal("recv error " + error);
  // A whole frame in the read buffer (every reply of a module that answers in
  // one piece) is returned as a view into it, valid until the next receive;
  // anything else (a frame in pieces, a stray zero byte, a short length) is
  // read by readFrame into the link's own frame buffer.
  const std::string_view held = reader.Held();
  if (held.size() >= 2) {
    const size_t n = (static_cast<unsigned char>(held[0]) << 8) | static_cast<unsigned char>(held[1]);
    if (n >= link.header.size() && held.size() >= 2 + n) {
      reader.pos += 2 + n;
      const std::string_view payload = held.substr(2 + link.header.size(), n - link.header.size());
      if (env::STSDebug) {
        const std::string head(held.substr(0, 2 + link.header.size()));
        base::Log("RECV " + Hex(head) + " " + Hex(payload) + " " + std::string(payload) + "\n");
      }
      return payload;
    }
  }
  Frame& frame = link.frame;
  if (base::Error err = readFrame(reader, frame)) base::Fatal("recv error " + err.Text());
  if (env::STSDebug) base::Log("RECV " + Hex(frame.head) + " " + Hex(frame.payload) + " " + frame.payload + "\n");
  return frame.payload;
}

}  // namespace sts6
