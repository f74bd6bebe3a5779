// Bytes from a serial line -> the line reader, line after line until the end.

#include <cstdint>
#include <cstdlib>

#include "sts6/link.h"
#include "sts6/sts6.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  sts6::Reader reader;
  reader.source = std::string_view(reinterpret_cast<const char*>(data), size);
  size_t total = 0;
  for (;;) {
    auto [line, err] = sts6::readLine(reader);
    total += line.size();
    if (err && line.size() >= sts6::kMaxPayload) return 0;  // the rest is never read
    if (err) break;
    if (line.empty() || line.back() != '\r') std::abort();
  }
  if (total != size) std::abort();  // every byte ends up in exactly one line
  return 0;
}
