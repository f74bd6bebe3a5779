// A public key file's contents -> the armored record reader; and any body
// through the writer and back.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "armor/armor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::string body = armor::rdArmor(text);
  if (body.size() > text.size()) std::abort();

  // A body of printable characters without blanks survives the round trip.
  std::string clean;
  for (char c : text)
    if (c > ' ' && c < 0x7F) clean += c;
  if (clean.rfind("--STS:", 0) == 0) clean.clear();  // a body line may not look like an end line
  for (size_t i = 0; i < clean.size(); i += 64)
    if (clean.compare(i, 6, "--STS:") == 0) return 0;
  if (armor::rdArmor(armor::prArmor("VKLOAD.REQ.1", clean)) != clean) std::abort();
  return 0;
}
