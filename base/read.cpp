#include "base/read.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace base {

std::pair<std::string, Error> ReadFile(const std::string& path, bool writable) {
  int fd = ::open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  if (fd < 0) return {"", Error::Wrap("open " + path + ": ", Error::New(ErrnoText(errno)))};
  std::string text;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      text.append(buf, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      int err = n < 0 ? errno : 0;
      ::close(fd);
      if (err) return {"", Error::Wrap("read " + path + ": ", Error::New(ErrnoText(err)))};
      return {std::move(text), Error()};
    }
  }
}

}  // namespace base
