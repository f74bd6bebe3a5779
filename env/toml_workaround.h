#pragma once
// Parsing TOML around a flaw of the parser we use (toml++ 3.3.0).
//
// Asking whether a character is white space, the parser reaches undefined
// behaviour (an "unreachable" branch) on every code point of U+00A1-U+0499,
// U+2C5E-U+2FFF, U+3001-U+3057 and U+FB26-U+FEFE, and it asks that about
// characters in comments and strings too when it looks ahead. Every question
// it asks about a character has the same answer for those code points (as
// the parser means it to be) as for any code point beyond U+FFFF: not white
// space, no line break, digit, letter, delimiter, control character or
// surrogate. So the text is parsed with each such code point replaced by a
// distinct code point beyond U+FFFF that the text holds nowhere (neither as
// a character nor as a \U escape), and every key, string value and error
// message is mapped back. Lines and columns count code points, so every
// position stays that of the original text.
//
// Two things cannot be carried over exactly, both only for documents the
// parser refuses: it cuts its messages at 511 bytes, and a replaced character
// takes more bytes, so a long message may end earlier; and it decodes UTF-8
// in blocks of 32 bytes ahead of parsing, so in a text that is not valid UTF-8
// the choice between the UTF-8 error and a syntax error in the same block, and
// which character of that block the UTF-8 error names, follow the blocks of
// the replaced text.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#ifndef TOML_EXCEPTIONS
#define TOML_EXCEPTIONS 1
#endif
// The parser's code is compiled once, in env/toml_parser.cpp; every other file
// sees its declarations only (each of its files would otherwise spend seconds
// compiling the whole parser again).
#define TOML_HEADER_ONLY 0
// The parser also states assumptions that bad input can break (a table header
// "[" followed by a character that begins no key); compiled as optimiser
// assumptions (clang) they would be undefined behaviour too. Every file that
// includes the parser through this header compiles them to nothing, as GCC does.
#include <toml++/impl/preprocessor.h>
#undef TOML_ASSUME
#define TOML_ASSUME(...) static_assert(true)
#include <toml++/toml.h>

namespace env {

// Whether the parser must not see the code point.
bool ParserMishandles(char32_t code);

struct TomlError {
  std::string message;  // the parser's own words
  size_t line = 0;      // from 1
  size_t column = 0;    // from 1, in characters
};

// A text made safe for the parser, and the way back.
class ParserText {
 public:
  explicit ParserText(std::string_view original);

  // The text to hand to the parser.
  const std::string& text() const { return text_; }

  // Set when the text holds so many different code points beyond U+FFFF that
  // no stand-in is left (over 4 MB of them): it cannot be parsed safely.
  const std::optional<TomlError>& refusal() const { return refusal_; }

  // Whether any code point was replaced (else the text is the original).
  bool replaced() const { return !original_of_.empty(); }

  // A key or string value the parser produced, with the original code points back.
  std::string Restore(std::string_view parsed) const;

  // A parser message, with the original code points back, also where the
  // parser wrote one as an escape (\U000F00E9 becomes \u00E9).
  std::string RestoreMessage(std::string_view message) const;

  // The parsed document with every key and string value restored.
  toml::table Restore(const toml::table& parsed) const;

 private:
  std::string text_;
  std::unordered_map<char32_t, char32_t> original_of_;  // stand-in -> original
  std::optional<TomlError> refusal_;
};

// Parses TOML text as the parser does for every character it handles well:
// the document, or the parser's error about the original text.
std::pair<toml::table, std::optional<TomlError>> ParseTomlSafely(std::string_view text, std::string_view path);

}  // namespace env
