// What the socket transports (TCP and Unix-domain) share: accepting clients,
// the network frame around every command and reply, and an orderly hang-up.

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "merik-sim/stop.h"
#include "merik-sim/transport.h"
#include "sts6/frame.h"

namespace sim {

int AcceptClient(Endpoint& ep) {
  for (;;) {
    pollfd fds[2] = {{ep.listen_fd, POLLIN, 0}, {StopFd(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (fds[1].revents) return -1;
    int fd = ::accept4(ep.listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    if (ep.kind == Transport::Tcp && ep.nodelay) {
      // Every write goes out at once. A reply paced or cut into pieces is many
      // small writes; Nagle's algorithm would hold each back until the client
      // acknowledged the one before, and a client acknowledges late (delayed
      // acknowledgements, up to 40 ms), so a paced listing over TCP took three
      // to four times the line's time. --nagle leaves the algorithm on, as a
      // module behind a network bridge that does not turn it off.
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    return fd;
  }
}

Cut CutFrame(std::string_view in) {
  auto [frame, err] = sts6::DecodeFrame(in);
  if (frame.size == 0) return {};
  std::string_view payload = frame.payload;
  if (err || payload.empty() || payload.back() != sts6::kLineEnd) return {frame.size, payload, true};
  payload.remove_suffix(1);
  return {frame.size, payload, false};
}

void FrameReply(std::string& out, std::string_view reply, const Faults& faults) {
  if (faults.stray_zero) out += '\0';
  sts6::AppendFrame(out, reply);
}

namespace {

// Ends a socket conversation that a fault hung up the way a module does: the
// client sees an orderly end of stream, never a reset. A command it sent in
// the meantime is read and dropped (closing with unread bytes would reset the
// connection) until it closes its side, a second passes, or a stop arrives.
void HangUp(int fd) {
  ::shutdown(fd, SHUT_WR);
  char scratch[4096];
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {StopFd(), POLLIN, 0}};
    int ready = ::poll(fds, 2, 1000);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || fds[1].revents) return;
    ssize_t n = ::read(fd, scratch, sizeof scratch);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
  }
}

}  // namespace

base::Error EndSocketConversation(Endpoint&, int fd, End how) {
  if (how == End::HungUp) HangUp(fd);
  ::close(fd);
  return {};
}

}  // namespace sim
