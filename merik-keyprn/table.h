#pragma once
// A text table writer: lines of tab-terminated cells are held until a flush,
// then written as one aligned block.
//
// Every tab ends a cell; the text after a line's last tab is its trailing cell,
// which belongs to no column and is written unchanged. On a flush, each
// column is as wide as its widest cell over the block's lines that have that
// column (in characters), and at least 8; no further gap is added; cells are
// left-aligned and padded with blanks to that width, and a "|" stands before
// every cell but the first (so also before the trailing one). Blocks are
// aligned independently: a wide cell widens its column only in its own block.
//
// Text is cut into cells once, as it is written (or handed over as cells with
// Cell and EndLine), and the column widths grow with it; a flush only copies
// the cells out with their padding.

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace table {

struct Writer {
  int fd = -1;  // where flushed blocks go

  // Holds `text`; nothing reaches `fd` before Flush. Held text that is never
  // flushed is never written.
  void Write(std::string_view text);

  // Holds one tab-terminated cell of the current line: Write(text + "\t") for
  // a text without tab or line feed, without looking for either.
  void Cell(std::string_view text);

  // Ends the current line with its trailing cell and a line feed:
  // Write(trailing + "\n") for a text without tab or line feed.
  void EndLine(std::string_view trailing = {});

  // Holds one line of `cells` with its trailing cell, then flushes: the same as
  // Cell for each cell, EndLine(trailing) and Flush. With nothing held before,
  // the line is a block of its own and is formatted straight from the cells.
  base::Error FlushLine(std::span<const std::string_view> cells, std::string_view trailing = {});

  // Formats the held lines as one block, aligned on its own. Blocks are
  // collected and written in pieces of at least 64 KiB (one write per piece
  // rather than one per row); Finish writes the rest. A failed write is
  // returned; the held text is dropped either way.
  base::Error Flush();

  // Writes every formatted block not yet written.
  base::Error Finish();

  // What the writer holds; kept between blocks to reuse their buffers.
  struct Piece {
    uint32_t end;         // where the piece's text ends in `text`
    uint32_t characters;  // a cell's width in characters; for a trailing cell, the cells before it
    uint32_t column;      // a cell's column; kLineEnd or kUnterminated for a trailing cell
  };
  static constexpr uint32_t kLineEnd = UINT32_MAX, kUnterminated = UINT32_MAX - 1;
  static constexpr size_t kMinWidth = 8;  // the narrowest a column is
  std::string text;                       // the held cells' texts, back to back
  std::vector<Piece> pieces;              // the held cells and line ends, in order
  std::vector<uint32_t> widths;           // the column widths of the held lines (the first `columns`)
  uint32_t columns = 0;                   // the columns the held lines have
  uint32_t column = 0;                    // the column of the next cell of the current line
  size_t open = 0;                        // where the current cell's text starts in `text`
  std::string out;                        // formatted blocks not yet written to fd

 private:
  friend std::string Format(std::string_view text);
  // Ends the cell or the line held so far in `text`.
  void EndCell(size_t characters);
  void EndHeldLine();
  // Appends the held lines to `out` as one block and drops them.
  void FormatHeld();
};

// One line whose cells the caller formats straight into the writer's output
// (numbers, dates): no texts handed over, no copies, no characters counted.
// For cells of ASCII text only, where a byte is a character. Flushed, it
// writes what FlushLine writes for the same cells with no trailing cell: a
// block of its own, or, while the writer holds text (a header waiting for the
// first row), one more line of that block.
class AsciiLine {
 public:
  // A line of at most `cells` cells holding at most `max_text` bytes in all.
  AsciiLine(Writer& writer, size_t cells, size_t max_text);

  // Where the next cell's text goes: room for what is left of max_text.
  char* Next() const { return at_; }

  // Ends the cell written from Next() up to `end`.
  void EndCell(char* end) {
    // A block of one line: each column is as wide as its one cell, at least
    // 8 (Writer::kMinWidth). The blanks go after the text in one piece of 8,
    // whether the cell needs all, some or none of them.
    if (!direct_) return EndHeldCell(end);
    std::memcpy(end, "        ", Writer::kMinWidth);
    if (end < at_ + Writer::kMinWidth) end = at_ + Writer::kMinWidth;
    *end = '|';
    at_ = end + 1;
  }

  // Ends the line and flushes it, as FlushLine does.
  base::Error Flush();

 private:
  void EndHeldCell(char* end);

  Writer& writer_;
  bool direct_;         // written into writer_.out as a block of its own
  std::string held_;    // otherwise the cells' texts, handed over as cells
  char* at_ = nullptr;  // where the next cell begins
};

// The block that Flush would write for `text` (formatting only).
std::string Format(std::string_view text);

}  // namespace table
