// The network transport's send and receive over TCP and Unix-domain sockets;
// the frame layout itself is sts6/frame.h's.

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
  // Built in place: the frame head, the command, its checksum digits and the
  // line end; a command too long for the stack buffer goes in pieces.
  const auto head = FrameHead(command.size() + 5);
  char digits[4];
  crc16::ChecksumDigits(command, digits);
  Writer& writer = TheLink().writer;
  char frame[128];
  if (head.size() + command.size() + 5 <= sizeof frame) {
    char* at = std::copy(head.begin(), head.end(), frame);
    at = std::copy(command.begin(), command.end(), at);
    at = std::copy(digits, digits + 4, at);
    *at++ = kLineEnd;
    writer.Write({frame, static_cast<size_t>(at - frame)});
  } else {
    writer.Write({head.data(), head.size()});
    writer.Write(command);
    writer.Write({digits, 4});
    writer.Write({&kLineEnd, 1});
  }
  if (env::STSDebug) {
    const std::string line = std::string(command) + std::string(digits, 4);
    base::Log("SEND " + Printable(line) + " " + Hex(std::string(head.data(), head.size()) + line + kLineEnd) + "\n");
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
  std::string& head = frame.head;
  head.clear();
  frame.payload.clear();
  if (base::Error err = readSome(reader, 2, head)) return err;
  if (head[0] == 0 && head[1] == 0) {
    // One stray zero byte before a frame: drop it and take the next byte along.
    head.erase(0, 1);
    if (base::Error err = readSome(reader, 1, head)) return err;
  }
  // Without a whole header the frame boundaries are lost: nothing after this can be trusted.
  auto [size, short_err] = PayloadSize(static_cast<unsigned char>(head[0]), static_cast<unsigned char>(head[1]));
  if (short_err) return short_err;
  if (base::Error err = readSome(reader, kHeader.size(), head)) return err;
  return readSome(reader, size, frame.payload);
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
  if (auto [whole, err] = DecodeFrame(reader.Held()); !err && whole.size > 0) {
    reader.pos += whole.size;
    if (env::STSDebug)
      base::Log("RECV " + Hex(whole.head) + " " + Hex(whole.payload) + " " + Printable(whole.payload) + "\n");
    return whole.payload;
  }
  // The reply came in pieces. A module that writes it so without TCP_NODELAY
  // holds each piece back until the one before is acknowledged, and the kernel
  // delays that acknowledgement by up to 40 ms a piece. So over TCP, from here
  // to the end of this reply, every read first asks for the acknowledgement at
  // once (TCP_QUICKACK sends the one pending and stops the delaying for a
  // while). A reply that arrives whole costs no such call: two system calls
  // per command, the send and the read.
  reader.quick_ack = link.tcp;
  Frame& frame = link.frame;
  base::Error err = readFrame(reader, frame);
  reader.quick_ack = false;
  if (err) base::Fatal("recv error " + err.Text());
  if (env::STSDebug)
    base::Log("RECV " + Hex(frame.head) + " " + Hex(frame.payload) + " " + Printable(frame.payload) + "\n");
  return frame.payload;
}

}  // namespace sts6
