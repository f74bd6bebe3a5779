// The Unix-domain socket transport: a listening socket at a path, which
// appears there only once it accepts clients.

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "merik-sim/transport.h"

namespace sim {

namespace {

// Refuses to replace anything at `path` except a socket nobody listens on.
base::Error CheckSocketPath(const std::string& path, const sockaddr_un& sa) {
  struct stat st {};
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

// Removes the socket, unless something else took its place.
void ShutdownUnix(Endpoint& ep) {
  struct stat st {};
  if (::lstat(ep.path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(ep.path.c_str());
  CloseAll(ep);
}

}  // namespace

const Backend kUnix = {OpenUnix, AcceptClient, CutFrame, FrameReply, EndSocketConversation, ShutdownUnix};

}  // namespace sim
