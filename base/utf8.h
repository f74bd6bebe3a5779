#pragma once
// Decoding UTF-8 one character at a time.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace base {

// The length (2 to 4) of the valid multi-byte UTF-8 sequence that starts at
// text[i], with its code point in `code`; 0 when none starts there (an ASCII
// byte, a stray or truncated sequence, an overlong form, a surrogate, or a
// value beyond U+10FFFF).
size_t Utf8SequenceLength(std::string_view text, size_t i, uint32_t& code);

// Appends the UTF-8 form of `code` (at most U+10FFFF) to `out`.
void AppendUtf8(std::string& out, char32_t code);

}  // namespace base
