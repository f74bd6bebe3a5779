// The serial transport: a pseudo-terminal whose slave is linked at a path the
// programs open as a serial device. Commands are bare serial lines. A hang-up
// closes the pty and links a fresh one at the same path.

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "merik-sim/transport.h"
#include "sts6/frame.h"
#include "sts6/mark_path.h"

namespace sim {

namespace {

// The longest serial line taken as a command: a network frame's payload limit.
constexpr size_t kMaxLine = 65535;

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
  // A fresh line owes nothing: the programs' mark of an earlier line of the
  // same number (left by a run that died owing a reply) goes with that line.
  struct stat line {};
  if (::fstat(slave, &line) == 0)
    for (const std::string& mark : sts6::MarkPaths(line.st_rdev)) ::unlink(mark.c_str());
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
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    // Only a dangling link left by a killed simulator may be replaced.
    struct stat target {};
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

// The pty master is the one channel, whoever holds the slave.
int AcceptSerial(Endpoint& ep) { return ep.master; }

Cut CutLine(std::string_view in) {
  sts6::LineView found = sts6::DecodeLine(in);
  if (found.size == 0) {
    // A line this long is noise, not a command: answer it and drop it.
    if (in.size() > kMaxLine) return {in.size(), {}, true};
    return {};
  }
  std::string_view line = found.line;
  // A line feed left over from a terminal that sent CR LF belongs to no command.
  while (!line.empty() && line.front() == '\n') line.remove_prefix(1);
  return {found.size, line, false};
}

void FrameLine(std::string& out, std::string_view reply, const Faults&) { out += reply; }

// Serial hang-up: closes the pty and links a fresh one at the same path.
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

// A hang-up, or (should it ever happen) a master read error: start a fresh line.
base::Error EndSerial(Endpoint& ep, int, End how) { return how == End::Stop ? base::Error() : RenewPty(ep); }

void ShutdownSerial(Endpoint& ep) {
  if (OurLink(ep)) ::unlink(ep.path.c_str());
  CloseAll(ep);
}

}  // namespace

const Backend kSerial = {OpenSerial, AcceptSerial, CutLine, FrameLine, EndSerial, ShutdownSerial};

}  // namespace sim
