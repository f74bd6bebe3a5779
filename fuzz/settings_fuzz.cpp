// Arbitrary settings file contents -> the settings loader.

#include <cstdint>
#include <string_view>

#include "env/env.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  env::LoadText(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
