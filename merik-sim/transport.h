#pragma once
// Where the simulator listens, and the one shape every transport has: open,
// accept a client, cut commands out of what it sent, frame the replies, end
// the conversation, shut down. The serving loop talks to that shape only.
//
// network.cpp  what TCP and Unix-domain sockets share: accepting, the network
//              frame, an orderly hang-up
// tcp.cpp      listening on a TCP port
// unix.cpp     listening on a Unix-domain socket
// serial.cpp   a pseudo-terminal whose slave is linked at a path the programs
//              open as a serial device; the bare serial line

#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "merik-sim/options.h"

namespace sim {

struct Endpoint {
  Transport kind = Transport::Tcp;
  int listen_fd = -1;   // TCP and Unix: the listening socket
  int master = -1;      // serial: the pty master we talk on
  int slave_keep = -1;  // serial: held open so the master never reads EIO between clients
  std::string path;     // Unix socket path or serial link path, removed at shutdown
  std::string pts;      // serial: the slave device the link points to
  std::string address;  // what the programs put in their device setting
  bool nodelay = true;  // TCP: every write leaves at once (TCP_NODELAY); off with --nagle
};

// One command cut out of the bytes a client sent.
struct Cut {
  size_t size = 0;         // bytes taken from the input; 0 while a command is incomplete
  std::string_view line;   // the command line without its line end
  bool malformed = false;  // the bytes taken hold no command line
};

// How a conversation ended.
enum class End { PeerClosed, HungUp, Stop };

struct Backend {
  // Opens the transport at `address`. The socket or link appears at its path
  // only once it accepts clients, so waiting for the path is a readiness check.
  std::pair<Endpoint, base::Error> (*open)(const std::string& address);
  // Waits for the next client and returns the channel to talk on; -1 on a stop.
  int (*accept)(Endpoint& endpoint);
  // Cuts the next command out of the bytes read so far.
  Cut (*cut)(std::string_view in);
  // Appends `reply` to `out` in the transport's framing.
  void (*frame)(std::string& out, std::string_view reply, const Faults& faults);
  // Ends the conversation on `fd` the way it ended; an error stops serving.
  base::Error (*end)(Endpoint& endpoint, int fd, End how);
  // Closes everything and removes the socket or link, if it is still ours.
  void (*shutdown)(Endpoint& endpoint);
};

const Backend& BackendFor(Transport kind);

extern const Backend kTcp, kUnix, kSerial;

// Shared by the transports: the error of a failed system call, with context.
base::Error SysError(const std::string& what);

// A name beside `path` for building a socket or link before it appears.
std::string Staging(const std::string& path);

// What the socket transports share (network.cpp).
int AcceptClient(Endpoint& endpoint);
Cut CutFrame(std::string_view in);
void FrameReply(std::string& out, std::string_view reply, const Faults& faults);
base::Error EndSocketConversation(Endpoint& endpoint, int fd, End how);

// Closes every descriptor the endpoint holds.
void CloseAll(Endpoint& endpoint);

}  // namespace sim
