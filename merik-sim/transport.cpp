/*
 * Picks a transport's function table by kind and holds the small helpers for errors, staging names
 * and closing.
 */
#include "merik-sim/transport.h"

#include <unistd.h>

#include <cerrno>

namespace sim {

const Backend& BackendFor(Transport kind) {
  switch (kind) {
    case Transport::Tcp: return kTcp;
    case Transport::Unix: return kUnix;
    case Transport::Serial: return kSerial;
  }
  return kTcp;
}

base::Error SysError(const std::string& what) { return base::Error::New(what + ": " + base::ErrnoText(errno)); }

std::string Staging(const std::string& path) { return path + ".new" + std::to_string(getpid()); }

void CloseAll(Endpoint& ep) {
  for (int fd : {ep.listen_fd, ep.master, ep.slave_keep})
    if (fd >= 0) ::close(fd);
  // Resetting to -1 makes a second call do nothing, rather than close a reused descriptor number.
  ep.listen_fd = ep.master = ep.slave_keep = -1;
}

}  // namespace sim
