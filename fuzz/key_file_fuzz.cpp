// A simulator key file's contents -> the key file reader.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sts6/cmd/simulator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto [keys, err] = cmd::parseKeyFile(text);
  if (keys.size() > size) std::abort();
  (void)err;
  return 0;
}
