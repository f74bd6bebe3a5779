// A raw network byte stream -> the link's frame reader, frame after frame
// until it stops; and the buffer decoder the simulator and test peer use.

#include <cstdint>
#include <cstdlib>

#include "sts6/frame.h"
#include "sts6/link.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  sts6::Reader reader;
  reader.source = bytes;
  for (size_t frames = 0;; ++frames) {
    auto [frame, err] = sts6::readFrame(reader);
    if (err) break;
    if (frame.head.size() != 8 || frames > size) std::abort();
  }

  // Each frame cut out of the buffer lies within it and moves past at least
  // its length field, so the loop ends.
  while (!bytes.empty()) {
    auto [frame, err] = sts6::DecodeFrame(bytes);
    if (frame.size == 0) break;
    if (frame.size < 2 || frame.size > bytes.size()) std::abort();
    if (!err && frame.head.size() + frame.payload.size() != frame.size) std::abort();
    bytes.remove_prefix(frame.size);
  }
  return 0;
}
