/*
 * One pass decodes the text, tracking the line number and where the line starts, and stops at the
 * first code point in a refused range.
 */
#include "env/toml_check.h"

#include "base/utf8.h"

namespace env {

namespace {

bool Unsupported(uint32_t c) {
  return (c >= 0xA1 && c <= 0x499) || (c >= 0x2C5E && c <= 0x2FFF) || (c >= 0x3001 && c <= 0x3057) ||
         (c >= 0xFB26 && c <= 0xFEFE);
}

}  // namespace

std::optional<UnsupportedCharacter> FindUnsupportedCharacter(std::string_view text) {
  size_t line = 1, line_start = 0;
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (c == '\n') {
        ++line;
        line_start = i + 1;
      }
      ++i;
      continue;
    }
    uint32_t code = 0;
    size_t len = base::Utf8SequenceLength(text, i, code);
    if (len == 0) {
      // A byte that begins no valid sequence: the parser rejects it on its own.
      ++i;
      continue;
    }
    // In "a = 1\nb = 2 \xC3\xA9" line_start is 6 and i is 12, giving column 7.
    if (Unsupported(code)) return UnsupportedCharacter{code, line, i - line_start + 1};
    i += len;
  }
  return std::nullopt;
}

}  // namespace env
