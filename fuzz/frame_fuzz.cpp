// A raw network byte stream -> the frame reader, frame after frame until it stops.

#include <cstdint>
#include <cstdlib>

#include "sts6/link.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  sts6::Reader reader;
  reader.source = std::string_view(reinterpret_cast<const char*>(data), size);
  for (size_t frames = 0;; ++frames) {
    auto [frame, err] = sts6::readFrame(reader);
    if (err) break;
    if (frame.head.size() != 8 || frames > size) std::abort();
  }
  return 0;
}
