#include "sts6/link.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/error.h"

namespace sts6 {

Link& TheLink() {
  static Link link;
  return link;
}

void Install(int fd, bool is_device) {
  Link& link = TheLink();
  (is_device ? link.device : link.server) = fd;
  link.writer.fd = fd;
  link.writer.socket = !is_device;
  link.writer.used = 0;
  link.reader.fd = fd;
  link.reader.pos = link.reader.end = 0;
}

void Writer::Write(std::string_view data) {
  while (!data.empty()) {
    if (used == sizeof buf) Flush();
    size_t n = std::min(data.size(), sizeof buf - used);
    std::memcpy(buf + used, data.data(), n);
    used += n;
    data.remove_prefix(n);
  }
}

void Writer::Flush() {
  size_t done = 0;
  while (done < used) {
    ssize_t n = socket ? ::send(fd, buf + done, used - done, MSG_NOSIGNAL) : ::write(fd, buf + done, used - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the peer is gone; the receive that follows reports it
    done += static_cast<size_t>(n);
  }
  used = 0;
}

std::optional<unsigned char> Reader::ReadByte(std::string& error) {
  while (pos == end) {
    if (fd < 0) {
      if (source.empty()) {
        error = "EOF";
        return std::nullopt;
      }
      end = std::min(source.size(), sizeof buf);
      std::memcpy(buf, source.data(), end);
      source.remove_prefix(end);
      pos = 0;
      break;
    }
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      pos = 0;
      end = static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      error = n == 0 ? "EOF" : base::ErrnoText(errno);
      return std::nullopt;
    }
  }
  return static_cast<unsigned char>(buf[pos++]);
}

std::string Hex(std::string_view bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 0x0F];
  }
  return out;
}

}  // namespace sts6
