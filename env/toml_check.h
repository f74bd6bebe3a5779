#pragma once
// A guard in front of the TOML parser. While looking for white space, the
// parser we use reaches undefined behaviour on characters of four ranges
// (found by fuzzing: U+00A1-U+0499, U+2C5E-U+2FFF, U+3001-U+3057 and
// U+FB26-U+FEFE), and it looks ahead through text that is not yet known to be
// a string or a comment. So a settings file holding any of them is refused with
// a clear message before the parser sees it. Settings are paths, switches,
// names and addresses: other characters beyond ASCII still pass.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace env {

struct UnsupportedCharacter {
  uint32_t code;  // the Unicode code point
  size_t line;    // from 1
  size_t column;  // from 1, in bytes
};

// The first character of the text that the parser cannot be trusted with.
std::optional<UnsupportedCharacter> FindUnsupportedCharacter(std::string_view toml);

}  // namespace env
