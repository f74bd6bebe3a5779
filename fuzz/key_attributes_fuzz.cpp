// The attribute list of an "SM?GA" reply -> the vending key record.

#include <cstdint>
#include <string>

#include "sts6/cmd/key.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  sts6::Response reply;
  reply.Body.emplace_back(reinterpret_cast<const char*>(data), size);
  auto [key, err] = cmd::parseKey(7, reply);
  (void)key;
  (void)err;
  return 0;
}
