#include "sts6/link.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

#include "base/error.h"
#include "base/stop.h"

namespace sts6 {

Link the_link;

void Install(int fd, bool is_device) {
  Link& link = TheLink();
  (is_device ? link.device : link.server) = fd;
  link.writer.fd = fd;
  link.writer.socket = !is_device;
  link.writer.used = 0;
  link.writer.stoppable = true;
  link.reader.fd = fd;
  link.reader.stoppable = true;
  link.reader.pos = link.reader.end = 0;
  link.reader.deadline = {};
  link.reader.expired = false;
  link.reader.quick_ack = false;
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

namespace {

// Waits until `fd` is ready for `events` or `deadline` passes; false then.
bool AwaitReady(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), INT32_MAX)));
    if (n > 0) return true;  // ready, end of stream or an error: the read or write says which
    if (n < 0 && errno != EINTR) return true;
  }
}

// The moment a stop signal ends the exchange in flight, when one has come.
std::optional<std::chrono::steady_clock::time_point> StopDeadline(bool stoppable) {
  if (!stoppable || !base::StopSignal()) return std::nullopt;
  return base::StopTime() + kStopGrace;
}

// Before a read or write that may wait: once a stop signal has come, the wait
// is bounded by its grace, and the run stops when the grace has passed.
void AwaitBeforeStop(int fd, short events, bool stoppable) {
  if (auto stop = StopDeadline(stoppable); stop && !AwaitReady(fd, events, *stop)) StopInFlight();
}

}  // namespace

bool Writer::Flush() {
  size_t done = 0;
  while (done < used) {
    AwaitBeforeStop(fd, POLLOUT, stoppable);
    ssize_t n = socket ? ::send(fd, buf + done, used - done, MSG_NOSIGNAL) : ::write(fd, buf + done, used - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the peer is gone; the receive that follows reports it
    done += static_cast<size_t>(n);
  }
  const bool all = done == used;
  used = 0;
  return all;
}

bool Reader::Fill(std::string& error) {
  while (pos == end) {
    if (fd < 0) {
      if (source.empty()) {
        error = "EOF";
        return false;
      }
      end = std::min(source.size(), sizeof buf);
      std::memcpy(buf, source.data(), end);
      source.remove_prefix(end);
      pos = 0;
      break;
    }
    AwaitBeforeStop(fd, POLLIN, stoppable);
    if (notice) {
      // Waits for input until the notice is due, then says it once.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(notice_at - std::chrono::steady_clock::now());
      pollfd p{fd, POLLIN, 0};
      const int n = left.count() > 0 ? ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), INT32_MAX))) : 0;
      if (n < 0 && errno == EINTR) continue;  // a stop signal is seen to above
      if (n == 0) std::exchange(notice, nullptr)();
    }
    if (deadline != std::chrono::steady_clock::time_point{} && !AwaitReady(fd, POLLIN, deadline)) {
      expired = true;
      error = "no input before the deadline";
      return false;
    }
    if (quick_ack) {
      // Set while the rest of a reply that came in pieces is read (see
      // netRecv). Quick acknowledgement is no lasting setting: the kernel
      // drops it again, so it is asked for anew before every read.
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
    }
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      pos = 0;
      end = static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      error = n == 0 ? "EOF" : base::ErrnoText(errno);
      return false;
    }
  }
  return true;
}

std::optional<unsigned char> Reader::ReadByte(std::string& error) {
  if (!Fill(error)) return std::nullopt;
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
