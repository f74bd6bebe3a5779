/*
 * Calls write repeatedly, dropping accepted bytes from the front of the view; empty text succeeds
 * without a call.
 */
#include "base/write.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace base {

Error WriteAll(int fd, std::string_view text, bool (*give_up)()) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) {
      if (give_up && give_up()) return Error::New("interrupted");
      continue;
    }
    if (n < 0 && errno == EAGAIN) {
      // Waits without a timeout; the retried write reports any descriptor error.
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, -1);
      continue;
    }
    if (n < 0) return Error::New(ErrnoText(errno));
    // The text would not shrink, so retrying could loop forever.
    if (n == 0) return Error::New("write returned no progress");
    text.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace base
