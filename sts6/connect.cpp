// Choosing the transport from the device text, and opening and closing it.

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "base/error.h"
#include "base/log.h"
#include "base/quote.h"
#include "base/stop.h"
#include "sts6/link.h"
#include "sts6/mark.h"
#include "sts6/sts6.h"
#include "sts6/tcp_address.h"

namespace sts6 {

void Prepare() {}

namespace {

bool HoldsNul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

}  // namespace

void Connect(const std::string& device) {
  Prepare();
  // Unanchored on purpose: any text holding a dotted IPv4 address and a port is TCP.
  if (HasTcpAddress(device)) {
    dial("tcp", device);
    return;
  }
  // A path holding a NUL names no file (the system would read only the part before it).
  struct stat st {};
  if (HoldsNul(device) || ::stat(device.c_str(), &st) != 0)
    base::Fatal("expected serial device or unix domain socket " + base::PlainOrQuoted(device));
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
    serial(device);
  } else if (S_ISSOCK(st.st_mode)) {
    dial("unix", device);
  } else {
    base::Fatal("expected serial device or unix domain socket " + base::PlainOrQuoted(device));
  }
  StopIfSignalled();  // a signal while setting up: nothing is in flight yet
}

namespace {

// A stream socket of `family` connected to `address`, or -1 with errno set.
int ConnectStream(int family, const sockaddr* address, socklen_t size) {
  int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, address, size) == 0) return fd;
  int saved = errno;
  ::close(fd);
  errno = saved;
  return -1;
}

// Whether the C library would read `host` as a number ("127.0.0.010" as
// 127.0.0.8, "127.1", "0x7f.0.0.1") where we take it for a name. No such name
// can be looked up without the library reading it as a number, and a name of
// this form cannot exist in the DNS, whose top-level names are not numeric.
bool LooksNumeric(const std::string& host) {
  if (host.find_first_not_of("0123456789abcdefABCDEFxX.") != std::string::npos) return false;
  in_addr ignored{};
  return ::inet_aton(host.c_str(), &ignored) != 0;
}

// Connects to a host given by name, trying each address it resolves to.
int DialName(const std::string& host, uint16_t port, std::string& reason) {
  if (HoldsNul(host)) {
    reason = "lookup " + base::PlainOrQuoted(host) + ": no such host";
    return -1;
  }
  if (LooksNumeric(host)) {
    reason = "lookup " + host +
             ": no such host (an IPv4 address is four decimal numbers from 0 to 255 "
             "without leading zeros)";
    return -1;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found); rc != 0) {
    reason = "lookup " + base::PlainOrQuoted(host) + ": " + gai_strerror(rc);
    return -1;
  }
  int fd = -1, last_errno = EADDRNOTAVAIL;
  for (addrinfo* ai = found; ai && fd < 0; ai = ai->ai_next) {
    if (ai->ai_family == AF_INET) reinterpret_cast<sockaddr_in*>(ai->ai_addr)->sin_port = htons(port);
    else if (ai->ai_family == AF_INET6) reinterpret_cast<sockaddr_in6*>(ai->ai_addr)->sin6_port = htons(port);
    else continue;
    fd = ConnectStream(ai->ai_family, ai->ai_addr, ai->ai_addrlen);
    if (fd < 0) last_errno = errno;
  }
  freeaddrinfo(found);
  if (fd < 0) reason = base::ErrnoText(last_errno);
  return fd;
}

// Connects to a host given as its four address bytes.
int DialIPv4(const std::array<uint8_t, 4>& ip, uint16_t port, std::string& reason) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  std::memcpy(&sa.sin_addr, ip.data(), ip.size());
  int fd = ConnectStream(AF_INET, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  if (fd < 0) reason = base::ErrnoText(errno);
  return fd;
}

// Connects a TCP stream to "host:port" exactly as written: the port in decimal,
// a dotted-quad host as its four numbers, any other host looked up as a name.
// Returns the descriptor, or -1 and an error text.
int DialTcp(const std::string& addr, std::string& error) {
  auto [target, err] = SplitHostPort(addr);
  std::string reason = err ? err.Text() : "";
  int fd = -1;
  if (!err) {
    auto ip = ParseIPv4(target.host);
    fd = ip ? DialIPv4(*ip, target.port, reason) : DialName(target.host, target.port, reason);
  }
  if (fd < 0) error = "dial tcp " + base::PlainOrQuoted(addr) + ": " + reason;
  return fd;
}

// Connects to the Unix-domain stream socket at `path`.
int DialUnix(const std::string& path, std::string& error) {
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  if (path.size() >= sizeof sa.sun_path) {
    error = "dial unix " + base::PlainOrQuoted(path) + ": socket path too long";
    return -1;
  }
  std::memcpy(sa.sun_path, path.data(), path.size());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    error = "dial unix " + base::PlainOrQuoted(path) + ": " + base::ErrnoText(errno);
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
  TheLink().tcp = kind == "tcp";
}

void Close() {
  Link& link = TheLink();
  if (link.device >= 0) {
    // While the lock is held: a mark that owes nothing goes; one that owes a
    // reply (a stop left it unread) stays for the next run.
    RemoveClearMark();
    if (::flock(link.device, LOCK_UN) != 0) base::Fatal("unlock err: " + base::ErrnoText(errno) + "\n");
    ::close(link.device);
    link.device = -1;
  }
  if (link.server >= 0) {
    ::close(link.server);
    link.server = -1;
  }
}

void SetStopReport(std::function<std::string(std::string_view unanswered)> report) {
  TheLink().stop_report = std::move(report);
}

namespace {

// What the stop line says after "interrupted by SIGINT: ".
std::string StopReport(std::string_view unanswered) {
  const Link& link = TheLink();
  if (link.resyncing) return "stopped while putting the line back in step, before the first command";
  if (link.stop_report) return link.stop_report(unanswered);
  if (unanswered.empty()) return "stopped before the next command; every command sent was answered";
  return "stopped waiting for the answer to " + std::string(unanswered.substr(0, 5)) + "; nothing printed";
}

[[noreturn]] void Stop(int sig, std::string_view unanswered) {
  std::string report = StopReport(unanswered);
  Close();
  base::Fatal("interrupted by " + base::StopSignalName(sig) + ": " + report);
}

}  // namespace

void StopIfSignalled() {
  if (int sig = base::StopSignal()) Stop(sig, {});
}

void StopInFlight() { Stop(base::StopSignal(), TheLink().pending); }

}  // namespace sts6
