#pragma once
// A light scan of settings text before the TOML parser sees it, for two things
// the parser cannot be trusted with:
// - secrets: the parser quotes the text it stumbles on, so an error inside a
//   token's value would put part of the token into a message. The scan finds
//   the lines that hold each token setting, so such errors can be told without
//   the parser's words.
// - depth: the parser descends once per part of a dotted key or table header,
//   and enough parts overflow the stack. The scan measures how deep each key
//   reaches (header parts, key parts, and the arrays and inline tables around).
// The scan reads the text as the parser does (a byte order mark in front is
// skipped, so line 1 is the line behind it) and follows strings, comments and
// brackets; it does not validate: on
// text that is not TOML it still ends, and the parser then says what is wrong.

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace env {

// How deep a key may reach: far beyond any real settings file (a handful of
// levels), far below what overflows the parser's stack.
inline constexpr size_t kMaxKeyDepth = 256;

struct TomlScan {
  // The first and last line (from 1) of each statement that sets a "token"
  // (the last part of its key, however it is written: bare, quoted, with
  // escapes; matched without regard to letter case), value included.
  struct Lines {
    size_t first, last;
  };
  std::vector<Lines> tokens;

  // Where the first key that reaches deeper than kMaxKeyDepth begins.
  struct Position {
    size_t line, column;  // from 1; the column counts bytes
  };
  std::optional<Position> too_deep;

  // The first line of the token statement that `line` belongs to, if any.
  std::optional<size_t> TokenAt(size_t line) const;
};

TomlScan ScanToml(std::string_view text);

}  // namespace env
