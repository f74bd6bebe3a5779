#include "base/read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/quote.h"

namespace base {

std::pair<std::string, Error> ReadFile(const std::string& path, bool writable, size_t limit) {
  int fd = ::open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  if (fd < 0) return {"", Error::Wrap("open " + PlainOrQuoted(path) + ": ", Error::New(ErrnoText(errno)))};
  std::string text;
  // A regular file's size known beforehand: one allocation, never a copy of
  // the text as it grows (a large file would otherwise need up to twice its
  // size while it is read), and a file over the limit refused unread.
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    if (static_cast<size_t>(st.st_size) > limit) {
      ::close(fd);
      return {"", Error::Wrap("read " + PlainOrQuoted(path) + ": ",
                              Error::New("file is larger than " + std::to_string(limit) + " bytes"))};
    }
    text.reserve(static_cast<size_t>(st.st_size) + 1);
  }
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
