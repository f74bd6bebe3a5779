#pragma once
// A text table writer: lines of tab-terminated cells are held until a flush,
// then written as one aligned block.
//
// Every tab ends a cell; the text after a line's last tab is its trailing cell,
// which belongs to no column and is written unchanged. On a flush, each
// column is as wide as its widest cell over the block's lines that have that
// column (in characters), and at least 8; no further gap is added; cells are
// left-aligned and padded with blanks to that width, and a "|" stands before
// every cell but the first (so also before the trailing one).
// Blocks are aligned independently: a wide cell widens its column only in its
// own block.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace table {

struct Writer {
  int fd = -1;                 // where flushed blocks go
  std::string held;            // text written since the last flush
  std::string block;           // the block being formatted, kept to reuse its buffer
  std::string out;             // formatted blocks not yet written to fd
  std::vector<size_t> widths;  // column widths of the block being formatted

  // Holds `text`; nothing reaches `fd` before Flush. Held text that is never
  // flushed is never written.
  void Write(std::string_view text);

  // Formats the held lines as one block, aligned on its own. Blocks are
  // collected and written in pieces of at least 64 KiB (one write per piece
  // rather than one per row); Finish writes the rest. A failed write is
  // returned; the held text is dropped either way.
  base::Error Flush();

  // Writes every formatted block not yet written.
  base::Error Finish();
};

// The block that Flush would write for `text` (formatting only).
std::string Format(std::string_view text);

}  // namespace table
