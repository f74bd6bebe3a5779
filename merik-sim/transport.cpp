#include "merik-sim/transport.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <stdlib.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sim {

namespace {

base::Error SysError(const std::string& what) { return base::Error::New(what + ": " + base::ErrnoText(errno)); }

// A name beside `path` for building the socket or link before it appears.
std::string Staging(const std::string& path) { return path + ".new" + std::to_string(getpid()); }

std::pair<Endpoint, base::Error> OpenTcp(const std::string& address) {
  Endpoint ep;
  ep.kind = Transport::Tcp;
  size_t colon = address.rfind(':');
  if (colon == std::string::npos || colon == 0) return {{}, base::Error::New("TCP address must be HOST:PORT: " + address)};
  std::string host = address.substr(0, colon), port = address.substr(colon + 1);
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &found); rc != 0)
    return {{}, base::Error::New("TCP address " + address + ": " + gai_strerror(rc))};
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (fd < 0 || ::bind(fd, found->ai_addr, found->ai_addrlen) != 0 || ::listen(fd, 8) != 0) {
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

// Refuses to replace anything at `path` except a socket nobody listens on.
base::Error CheckSocketPath(const std::string& path, const sockaddr_un& sa) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return {};
  if (!S_ISSOCK(st.st_mode)) return base::Error::New(path + " exists and is not a socket");
  int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  bool live = ::connect(probe, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0;
  ::close(probe);
  if (live) return base::Error::New(path + " is in use by another server");
  ::unlink(path.c_str());  // a stale socket left by a killed server
  return {};
}

std::pair<Endpoint, base::Error> OpenUnix(const std::string& path) {
  Endpoint ep;
  ep.kind = Transport::Unix;
  sockaddr_un sa{}, staged{};
  std::string staging = Staging(path);
  if (staging.size() >= sizeof sa.sun_path) return {{}, base::Error::New("socket path too long: " + path)};
  sa.sun_family = staged.sun_family = AF_UNIX;
  std::memcpy(sa.sun_path, path.data(), path.size());
  std::memcpy(staged.sun_path, staging.data(), staging.size());
  if (auto err = CheckSocketPath(path, sa)) return {{}, err};
  ::unlink(staging.c_str());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&staged), sizeof staged) != 0 || ::listen(fd, 8) != 0 ||
      ::rename(staging.c_str(), path.c_str()) != 0) {
    auto err = SysError("listen on " + path);
    ::unlink(staging.c_str());
    if (fd >= 0) ::close(fd);
    return {{}, err};
  }
  ep.listen_fd = fd;
  ep.path = path;
  ep.address = path;
  return {ep, {}};
}

// Opens a fresh pty: master for us, the slave held open and put in raw mode.
base::Error OpenPty(Endpoint& ep) {
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    auto err = SysError("pseudo-terminal");
    if (master >= 0) ::close(master);
    return err;
  }
  std::string pts = ptsname(master);
  int slave = ::open(pts.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) {
    auto err = SysError("open " + pts);
    ::close(master);
    return err;
  }
  termios tio{};
  if (tcgetattr(slave, &tio) == 0) {
    cfmakeraw(&tio);
    cfsetspeed(&tio, B115200);
    tcsetattr(slave, TCSANOW, &tio);
  }
  ep.master = master;
  ep.slave_keep = slave;
  ep.pts = pts;
  return {};
}

// Points the link at the current pty slave, atomically.
base::Error Link(Endpoint& ep) {
  std::string staging = Staging(ep.path);
  ::unlink(staging.c_str());
  if (::symlink(ep.pts.c_str(), staging.c_str()) != 0) return SysError("symlink " + ep.path);
  if (::rename(staging.c_str(), ep.path.c_str()) != 0) {
    auto err = SysError("link " + ep.path);
    ::unlink(staging.c_str());
    return err;
  }
  return {};
}

// True when the link at `path` points to our current slave.
bool OurLink(const Endpoint& ep) {
  char target[256];
  ssize_t n = ::readlink(ep.path.c_str(), target, sizeof target - 1);
  return n > 0 && std::string(target, n) == ep.pts;
}

std::pair<Endpoint, base::Error> OpenSerial(const std::string& path) {
  Endpoint ep;
  ep.kind = Transport::Serial;
  ep.path = path;
  ep.address = path;
  struct stat st{};
  if (::lstat(path.c_str(), &st) == 0) {
    // Only a dangling link left by a killed simulator may be replaced.
    struct stat target{};
    if (!S_ISLNK(st.st_mode) || ::stat(path.c_str(), &target) == 0)
      return {{}, base::Error::New(path + " exists; remove it or choose another path")};
  }
  if (auto err = OpenPty(ep)) return {{}, err};
  if (auto err = Link(ep)) {
    ::close(ep.master);
    ::close(ep.slave_keep);
    return {{}, err};
  }
  return {ep, {}};
}

}  // namespace

std::pair<Endpoint, base::Error> Open(const Options& options) {
  switch (options.transport) {
    case Transport::Tcp: return OpenTcp(options.address);
    case Transport::Unix: return OpenUnix(options.address);
    case Transport::Serial: return OpenSerial(options.address);
  }
  return {{}, base::Error::New("no transport")};
}

base::Error RenewPty(Endpoint& ep) {
  // The reply written last must reach the client before the hang-up, which would discard it.
  // Polling the slave also pushes bytes still on their way from the master into
  // its input queue, so "nothing readable" means the client has read them all.
  for (int waited = 0; waited < 2000; ++waited) {
    pollfd p{ep.slave_keep, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) break;
    ::usleep(1000);
  }
  bool ours = OurLink(ep);
  int old_master = ep.master, old_slave = ep.slave_keep;
  // The fresh line is linked before the old one hangs up, so a client that sees
  // the hang-up and reconnects always finds the new line.
  base::Error err = OpenPty(ep);
  if (!err && !ours) err = base::Error::New(ep.path + " was replaced by someone else");
  if (!err) err = Link(ep);
  ::close(old_master);
  ::close(old_slave);
  return err;
}

void Shutdown(Endpoint& ep) {
  if (ep.kind == Transport::Serial) {
    if (OurLink(ep)) ::unlink(ep.path.c_str());
  } else if (ep.kind == Transport::Unix) {
    struct stat st{};
    if (::lstat(ep.path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(ep.path.c_str());
  }
  for (int fd : {ep.listen_fd, ep.master, ep.slave_keep})
    if (fd >= 0) ::close(fd);
  ep.listen_fd = ep.master = ep.slave_keep = -1;
}

}  // namespace sim
