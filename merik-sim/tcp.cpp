// The TCP transport: a listening socket on HOST:PORT (port 0 picks a free one).

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "merik-sim/transport.h"

namespace sim {

namespace {

std::pair<Endpoint, base::Error> OpenTcp(const std::string& address) {
  Endpoint ep;
  ep.kind = Transport::Tcp;
  size_t colon = address.rfind(':');
  if (colon == std::string::npos || colon == 0)
    return {{}, base::Error::New("TCP address must be HOST:PORT: " + address)};
  std::string host = address.substr(0, colon), port = address.substr(colon + 1);
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &found); rc != 0)
    return {{}, base::Error::New("TCP address " + address + ": " + gai_strerror(rc))};
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  // Lets a restart bind the port while old connections are still in TIME_WAIT.
  if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (fd < 0 || ::bind(fd, found->ai_addr, found->ai_addrlen) != 0 || ::listen(fd, 8) != 0) {
    // Built before the clean-up, because close may overwrite the errno it reports.
    auto err = SysError("listen on " + address);
    freeaddrinfo(found);
    if (fd >= 0) ::close(fd);
    return {{}, err};
  }
  freeaddrinfo(found);
  sockaddr_in bound{};
  socklen_t len = sizeof bound;
  getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
  char ip[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &bound.sin_addr, ip, sizeof ip);
  ep.listen_fd = fd;
  ep.address = std::string(ip) + ":" + std::to_string(ntohs(bound.sin_port));
  return {ep, {}};
}

}  // namespace

// The entries follow Backend's field order; a TCP endpoint has no path to remove, so CloseAll
// alone shuts it down.
const Backend kTcp = {OpenTcp, AcceptClient, CutFrame, FrameReply, EndSocketConversation, CloseAll};

}  // namespace sim
