// The network transport's send and receive over TCP and Unix-domain sockets;
// the frame layout itself is sts6/frame.h's.

#include <cstdio>

#include "base/log.h"
#include "env/env.h"
#include "sts6/link.h"
#include "sts6/sts6.h"

namespace sts6 {

void Send(std::string_view command) {
  if (TheLink().device >= 0) devSend(command);
  else netSend(command);
}

std::string Recv() { return TheLink().device >= 0 ? devRecv() : netRecv(); }

void netSend(std::string_view command) {
  std::string frame = EncodeFrame(EncodeLine(command));
  if (env::STSDebug) base::Log("SEND " + WithChecksum(command) + " " + Hex(frame) + "\n");
  Writer& writer = TheLink().writer;
  writer.Write(frame);
  writer.Flush();
}

std::pair<std::string, base::Error> readSome(Reader& reader, size_t size) {
  std::string bytes;
  bytes.reserve(size);
  std::string error;
  while (bytes.size() < size) {
    if (reader.pos < reader.end) {
      // Take what the buffer holds in one copy; ReadByte refills it when empty.
      size_t n = std::min(size - bytes.size(), reader.end - reader.pos);
      bytes.append(reader.buf + reader.pos, n);
      reader.pos += n;
      continue;
    }
    auto byte = reader.ReadByte(error);
    if (!byte) return {bytes, base::Error::New(error)};
    bytes += static_cast<char>(*byte);
  }
  return {bytes, {}};
}

std::pair<Frame, base::Error> readFrame(Reader& reader) {
  auto [length, err] = readSome(reader, 2);
  if (err) return {{}, err};
  if (length[0] == 0 && length[1] == 0) {
    // One stray zero byte before a frame: drop it and take the next byte along.
    auto [next, err2] = readSome(reader, 1);
    if (err2) return {{}, err2};
    length = length.substr(1) + next;
  }
  // Without a whole header the frame boundaries are lost: nothing after this can be trusted.
  auto [size, short_err] = PayloadSize(static_cast<unsigned char>(length[0]), static_cast<unsigned char>(length[1]));
  if (short_err) return {{}, short_err};
  auto [header, err3] = readSome(reader, kHeader.size());
  if (err3) return {{}, err3};
  auto [payload, err4] = readSome(reader, size);
  if (err4) return {{}, err4};
  return {Frame{length + header, std::move(payload)}, {}};
}

std::string netRecv() {
  auto [frame, err] = readFrame(TheLink().reader);
  if (err) base::Fatal("recv error " + err.Text());
  if (env::STSDebug) base::Log("RECV " + Hex(frame.head) + " " + Hex(frame.payload) + " " + frame.payload + "\n");
  return std::move(frame.payload);
}

}  // namespace sts6
