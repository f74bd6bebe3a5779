// Choosing the transport from the device text, and opening and closing it.

#include <netdb.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/error.h"
#include "base/log.h"
#include "base/stop.h"
#include "sts6/link.h"
#include "sts6/sts6.h"

namespace sts6 {

void Prepare() {
  Link& link = TheLink();
  if (link.tcp) return;
  // Unanchored on purpose: any text holding a dotted IPv4 address and a port is TCP.
  link.tcp.emplace(R"(\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3}:\d+)", std::regex::ECMAScript | std::regex::optimize);
  link.header = std::string("\xED\xF1\x2B\x00\xFE\xED", 6);
}

void Connect(const std::string& device) {
  Prepare();
  if (std::regex_search(device, *TheLink().tcp)) {
    dial("tcp", device);
    return;
  }
  struct stat st{};
  if (::stat(device.c_str(), &st) != 0)
    base::Fatal("expected serial device or unix domain socket " + device);
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
    serial(device);
  } else if (S_ISSOCK(st.st_mode)) {
    dial("unix", device);
  } else {
    base::Fatal("expected serial device or unix domain socket " + device);
  }
  StopIfSignalled();  // a signal while setting up: nothing is in flight yet
}

namespace {

// Connects a TCP stream to "host:port"; returns the descriptor or an error text.
int DialTcp(const std::string& addr, std::string& error) {
  size_t colon = addr.rfind(':');
  std::string host = addr.substr(0, colon), port = addr.substr(colon + 1);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &found); rc != 0) {
    error = "dial tcp " + addr + ": " + gai_strerror(rc);
    return -1;
  }
  int fd = -1, last_errno = 0;
  for (addrinfo* ai = found; ai; ai = ai->ai_next) {
    fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) { last_errno = errno; continue; }
    if (::connect(fd, ai->ai_addr, ai->ai_addrlen) == 0) break;
    last_errno = errno;
    ::close(fd);
    fd = -1;
  }
  freeaddrinfo(found);
  if (fd < 0) error = "dial tcp " + addr + ": " + base::ErrnoText(last_errno);
  return fd;
}

// Connects to the Unix-domain stream socket at `path`.
int DialUnix(const std::string& path, std::string& error) {
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  if (path.size() >= sizeof sa.sun_path) {
    error = "dial unix " + path + ": socket path too long";
    return -1;
  }
  std::memcpy(sa.sun_path, path.data(), path.size());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    error = "dial unix " + path + ": " + base::ErrnoText(errno);
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

void dial(const std::string& kind, const std::string& addr) {
  std::string error;
  int fd = kind == "tcp" ? DialTcp(addr, error) : DialUnix(addr, error);
  if (fd < 0) StopIfSignalled();  // a connect cut short by a stop signal is no fault of the module
  if (fd < 0) base::Fatal("can't connect server: " + error);
  Install(fd, /*is_device=*/false);
}

void Close() {
  Link& link = TheLink();
  if (link.device >= 0) {
    if (::flock(link.device, LOCK_UN) != 0) base::Fatal("unlock err: " + base::ErrnoText(errno) + "\n");
    ::close(link.device);
    link.device = -1;
  }
  if (link.server >= 0) {
    ::close(link.server);
    link.server = -1;
  }
}

void SetStopReport(std::function<std::string()> report) { TheLink().stop_report = std::move(report); }

void StopIfSignalled() {
  int sig = base::StopSignal();
  if (!sig) return;
  const Link& link = TheLink();
  std::string report = link.stop_report ? link.stop_report()
                                        : "stopped before the next command; every command sent was answered";
  Close();
  base::Fatal("interrupted by " + base::StopSignalName(sig) + ": " + report);
}

}  // namespace sts6
