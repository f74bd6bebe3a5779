#include "base/log.h"

#include "base/write.h"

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

}  // namespace

void Log(std::string_view message) {
  std::string line = TimePrefix();
  line += message;
  if (line.empty() || line.back() != '\n') line += '\n';
  // One write per entry, so lines of concurrent processes never interleave.
  WriteAll(STDERR_FILENO, line);
}

void Fatal(std::string_view message) {
  Log(message);
  std::exit(1);
}

}  // namespace base
