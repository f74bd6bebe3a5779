// Reply text as the module sends it -> the query's reply parser.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "sts6/sts6.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string reply(reinterpret_cast<const char*>(data), size);
  auto [r, err] = sts6::ParseReply("SM?GL", reply);
  // A reply is either an error or a success with status 0 and fields cut from it.
  if (!err && (r.Status != 0 || r.ID.size() != 5)) std::abort();
  if (err && !r.Body.empty()) std::abort();
  sts6::Describe(r);
  return 0;
}
