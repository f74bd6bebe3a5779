// A key-load response file's contents -> the line reader, fed from memory in
// the pieces a read of the file would return.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "merik-load/lines.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  load::LineReader reader(std::string_view(reinterpret_cast<const char*>(data), size));
  size_t total = 0;
  for (std::string line; reader.Next(line);) {
    if (line.size() >= load::LineReader::kMaxLine) std::abort();
    if (line.find('\n') != std::string::npos) std::abort();
    total += line.size();
  }
  if (total > size) std::abort();
  return 0;
}
