// Arbitrary settings text -> the TOML workaround, compared with the parser's
// own result on the same text with the code points it mishandles replaced by
// characters it handles well (env/toml_reference.h). A difference is a finding.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "env/toml_reference.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto comparison = env::reference::Compare(text);
  if (!comparison.difference.empty()) {
    std::fprintf(stderr, "toml workaround differs: %s\n", comparison.difference.c_str());
    std::abort();
  }
  return 0;
}
