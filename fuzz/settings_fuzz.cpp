// Settings file contents -> the settings loader: the input as it is, and, to
// reach shapes far larger than a fuzzer's inputs (keys of tens of thousands
// of parts), the input expanded. An input "PREFIX\0PIECE\0" followed by two
// bytes N (big-endian) and REST also loads PREFIX, then PIECE N times, then
// REST, cut to 128 KiB: enough for the shapes that overflowed the parser's
// stack (40 KB of dotted key under the sanitizers), small enough to keep the
// harness fast.

#include <cstdint>
#include <string>
#include <string_view>

#include "env/env.h"

namespace {

constexpr size_t kMaxExpanded = 128 * 1024;

// The expanded text, or nothing when the input does not have the form.
std::string Expand(std::string_view input) {
  size_t first = input.find('\0');
  if (first == std::string_view::npos) return "";
  size_t second = input.find('\0', first + 1);
  if (second == std::string_view::npos || input.size() < second + 3) return "";
  std::string_view prefix = input.substr(0, first), piece = input.substr(first + 1, second - first - 1);
  size_t count = (static_cast<unsigned char>(input[second + 1]) << 8) | static_cast<unsigned char>(input[second + 2]);
  std::string text(prefix);
  for (size_t i = 0; i < count && text.size() <= kMaxExpanded; ++i) text += piece;
  text += input.substr(second + 3);
  if (text.size() > kMaxExpanded) text.resize(kMaxExpanded);
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  env::LoadText(input);
  if (std::string expanded = Expand(input); !expanded.empty()) env::LoadText(expanded);
  return 0;
}
