#include "env/toml_check.h"

namespace env {

namespace {

bool Unsupported(uint32_t c) {
  return (c >= 0xA1 && c <= 0x499) || (c >= 0x2C5E && c <= 0x2FFF) || (c >= 0x3001 && c <= 0x3057) ||
         (c >= 0xFB26 && c <= 0xFEFE);
}

// Decodes the UTF-8 sequence at text[i]; returns its length, or 1 for a byte
// that begins no valid sequence (the parser rejects those on its own).
size_t Decode(std::string_view text, size_t i, uint32_t& code) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char b = byte(i);
  size_t len = (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
  code = 0;
  if (len == 0 || i + len > text.size()) return 1;
  code = b & (0x7F >> len);
  for (size_t k = 1; k < len; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) {
      code = 0;
      return 1;
    }
    code = (code << 6) | (byte(i + k) & 0x3F);
  }
  return len;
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
    size_t len = Decode(text, i, code);
    if (Unsupported(code)) return UnsupportedCharacter{code, line, i - line_start + 1};
    i += len;
  }
  return std::nullopt;
}

}  // namespace env
