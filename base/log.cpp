#include "base/log.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace base {

namespace {

std::string TimePrefix() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S ", &local);
  return buf;
}

// One write call per entry, so lines of concurrent processes never interleave.
void WriteAll(const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

}  // namespace

void Log(std::string_view message) {
  std::string line = TimePrefix();
  line += message;
  if (line.empty() || line.back() != '\n') line += '\n';
  WriteAll(line);
}

void Fatal(std::string_view message) {
  Log(message);
  std::exit(1);
}

}  // namespace base
