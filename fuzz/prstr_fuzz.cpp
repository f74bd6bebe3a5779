// Any text -> the printable-string encoder and the field decoders.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "sts6/sts6.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::string field = sts6::PrStr(text);
  if (field.empty() || field[0] != 'P' || field.size() > 65535) std::abort();
  for (size_t i = 1; i < field.size(); ++i)
    if (field[i] < 32 || field[i] > 125) std::abort();  // never a "~" or control byte on the wire
  if (sts6::PrStr(sts6::RdStr(field)) != field) std::abort();
  sts6::RdInt(text);
  return 0;
}
