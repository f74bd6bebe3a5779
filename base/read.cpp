#include "base/read.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/quote.h"

namespace base {

std::pair<std::string, Error> ReadFile(const std::string& path, bool writable, size_t limit) {
  int fd = ::open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  if (fd < 0) return {"", Error::Wrap("open " + PlainOrQuoted(path) + ": ", Error::New(ErrnoText(errno)))};
  std::string text;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      text.append(buf, static_cast<size_t>(n));
      if (text.size() > limit) {
        ::close(fd);
        return {"", Error::Wrap("read " + PlainOrQuoted(path) + ": ",
                                Error::New("file is larger than " + std::to_string(limit) + " bytes"))};
      }
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      int err = n < 0 ? errno : 0;
      ::close(fd);
      if (err) return {"", Error::Wrap("read " + PlainOrQuoted(path) + ": ", Error::New(ErrnoText(err)))};
      return {std::move(text), Error()};
    }
  }
}

}  // namespace base
