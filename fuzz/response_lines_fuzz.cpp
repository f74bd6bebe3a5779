// A key-load response file's contents -> the line reader.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "merik-load/lines.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int fd = memfd_create("response", MFD_CLOEXEC);
  if (fd < 0 || write(fd, data, size) != static_cast<ssize_t>(size) || lseek(fd, 0, SEEK_SET) != 0) std::abort();
  load::LineReader reader(fd);  // closes fd
  size_t total = 0;
  for (std::string line; reader.Next(line);) {
    if (line.size() >= load::LineReader::kMaxLine) std::abort();
    if (line.find('\n') != std::string::npos) std::abort();
    total += line.size();
  }
  if (total > size) std::abort();
  return 0;
}
