#pragma once
// Armored text records: the plain-text envelope in which key material travels
// to and from the key management centre. A record is a begin line
// "--STS:<type> BEGINS--", the body cut into lines of 64 bytes, and an end line
// "--STS:<type> ENDS--"; every line but the end line ends in CR LF.

#include <cstddef>
#include <string>
#include <string_view>

namespace armor {

// What starts a begin or end line, and the body bytes on each line between them.
inline constexpr std::string_view kArmorMark = "--STS:";
inline constexpr size_t kArmorLineBytes = 64;

// The record of type `rectype` around `body`. The body is cut every 64 bytes
// (bytes, not characters); an empty body gives one empty body line. The end
// line has no line end: whoever prints the record adds one.
std::string prArmor(std::string_view rectype, std::string_view body);

// The body of the record in `text`, its lines trimmed and joined without
// separator; empty when the first line is not a begin line. Lines are split at
// LF; the body stops at the first line that starts with "--STS:" in its first
// column, or at the end of the text.
std::string rdArmor(std::string_view text);

// `text` without leading and trailing white space: ASCII blank, tab, LF, VT,
// FF, CR and the other Unicode white-space characters (U+0085, U+00A0, ...).
std::string_view TrimSpace(std::string_view text);

}  // namespace armor
