// The network framing used over TCP and Unix-domain sockets: a two-byte
// big-endian length, the fixed header ED F1 2B 00 FE ED, then the serial line.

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

std::string Recv() { return TheLink().device >= 0 ? devRecv() : netRecv(); }

void netSend(std::string_view command) {
  std::string text = WithChecksum(command) + "\r";
  size_t n = text.size() + TheLink().header.size();
  std::string frame;
  frame.reserve(2 + n);
  frame += static_cast<char>((n >> 8) & 0xFF);
  frame += static_cast<char>(n & 0xFF);
  frame += TheLink().header;
  frame += text;
  if (env::STSDebug) base::Log("SEND " + WithChecksum(command) + " " + Hex(frame) + "\n");
  Writer& writer = TheLink().writer;
  writer.Write(frame);
  writer.Flush();
}

std::string netRecv() {
  Reader& reader = TheLink().reader;
  std::string length = readSome(reader, 2);
  if (length[0] == 0 && length[1] == 0) {
    // One stray zero byte before a frame: drop it and take the next byte along.
    length = length.substr(1) + readSome(reader, 1);
  }
  size_t n = (static_cast<unsigned char>(length[0]) << 8) | static_cast<unsigned char>(length[1]);
  const size_t header_size = TheLink().header.size();
  if (n < header_size) {
    // Without a whole header the frame boundaries are lost: nothing after this can be trusted.
    base::Fatal("recv error frame length " + std::to_string(n) + " is shorter than the " +
                std::to_string(header_size) + "-byte frame header");
  }
  std::string header = readSome(reader, header_size);
  std::string payload = readSome(reader, n - header_size);
  if (env::STSDebug) base::Log("RECV " + Hex(length + header) + " " + Hex(payload) + " " + payload + "\n");
  return payload;
}

std::string readSome(Reader& reader, size_t size) {
  std::string bytes;
  bytes.reserve(size);
  std::string error;
  while (bytes.size() < size) {
    auto byte = reader.ReadByte(error);
    if (!byte) base::Fatal("recv error " + error);
    bytes += static_cast<char>(*byte);
  }
  return bytes;
}

}  // namespace sts6
