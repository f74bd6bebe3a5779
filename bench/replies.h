#pragma once
// Replies shaped like the module's, for the microbenchmarks.

#include <string>
#include <vector>

#include "sts6/sts6.h"
#include "tests/testsupport.h"

namespace bench {

// A successful reply, as the module writes it.
inline std::string Reply(const std::string& id, const std::vector<std::string>& fields) {
  return testsupport::Reply(id, 0, fields);
}

// A key attribute reply as a module with full key records sends it (about 200 bytes).
inline std::string AttributeReply() {
  return Reply("SM!GA", {"PACT20140101T000000Z;BDT20140101T000000Z;CLM0;DKG04;IUT20450101T000000Z;"
                         "KEN255;KRN1;KSLKMC-SYN1;KTC1;SGC100000;ULM0;KCV1A2B;END"});
}

// A slot reply with `keys` key numbers.
inline std::string SlotReply(int keys) {
  std::vector<std::string> fields = {"ACTIVE", "PKMC-SYN1", "N100", "N0", "Psyn1", "P-"};
  for (int i = 0; i < keys; ++i) fields.push_back(sts6::PrInt(1000 + i));
  return Reply("SM!KQ", fields);
}

}  // namespace bench
