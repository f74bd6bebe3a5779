#pragma once
// Where the simulator listens: a TCP port, a Unix-domain socket, or a
// pseudo-terminal whose slave is linked at a path the programs open as a
// serial device.

#include <string>
#include <utility>

#include "base/error.h"
#include "merik-sim/options.h"

namespace sim {

struct Endpoint {
  Transport kind = Transport::Tcp;
  int listen_fd = -1;     // TCP and Unix: the listening socket
  int master = -1;        // serial: the pty master we talk on
  int slave_keep = -1;    // serial: held open so the master never reads EIO between clients
  std::string path;       // Unix socket path or serial link path, removed at shutdown
  std::string pts;        // serial: the slave device the link points to
  std::string address;    // what the programs put in their device setting
};

// Opens the transport. The socket or link appears at its path only once it
// accepts clients, so waiting for the path is a readiness check.
std::pair<Endpoint, base::Error> Open(const Options& options);

// Serial hang-up: closes the pty and links a fresh one at the same path.
base::Error RenewPty(Endpoint& endpoint);

// Closes everything and removes the socket or link, if it is still ours.
void Shutdown(Endpoint& endpoint);

}  // namespace sim
