// Column alignment of tab-terminated cells, block by block.

#include "merik-keyprn/table.h"

#include "base/write.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace table {

// Formatted blocks are written once this much has collected.
constexpr size_t kWriteSize = size_t{64} * 1024;

namespace {

constexpr size_t kMinWidth = 8;

// Width in characters: UTF-8 continuation bytes do not start a character.
size_t Characters(std::string_view cell) {
  size_t count = 0;
  for (unsigned char c : cell)
    if ((c & 0xC0) != 0x80) ++count;
  return count;
}

// Calls `cell(column, text)` for every tab-terminated cell of every line, then
// `end(trailing, cells, fed)` with the text after the line's last tab, the
// number of cells before it, and whether a line feed ended the line.
template <typename Cell, typename End>
void Walk(std::string_view text, Cell cell, End end) {
  while (!text.empty()) {
    const size_t feed = text.find('\n');
    std::string_view line = text.substr(0, feed);
    text.remove_prefix(feed == std::string_view::npos ? text.size() : feed + 1);
    size_t column = 0;
    for (size_t tab; (tab = line.find('\t')) != std::string_view::npos; ++column) {
      cell(column, line.substr(0, tab));
      line.remove_prefix(tab + 1);
    }
    end(line, column, feed != std::string_view::npos);
  }
}

// Formats `text` into `out`, reusing `widths` and both buffers' capacity.
void FormatInto(std::string_view text, std::string& out, std::vector<size_t>& widths) {
  widths.clear();
  Walk(
      text,
      [&](size_t column, std::string_view cell) {
        if (column >= widths.size()) widths.resize(column + 1, kMinWidth);
        widths[column] = std::max(widths[column], Characters(cell));
      },
      [](std::string_view, size_t, bool) {});
  out.clear();
  Walk(
      text,
      [&](size_t column, std::string_view cell) {
        if (column > 0) out += '|';
        out += cell;
        out.append(widths[column] - Characters(cell), ' ');
      },
      [&](std::string_view trailing, size_t cells, bool fed) {
        if (cells > 0) out += '|';
        out += trailing;
        if (fed) out += '\n';
      });
}

}  // namespace

void Writer::Write(std::string_view text) { held += text; }

base::Error Writer::Flush() {
  FormatInto(held, block, widths);
  held.clear();
  out += block;
  if (out.size() < kWriteSize) return {};
  return Finish();
}

base::Error Writer::Finish() {
  base::Error err = base::WriteAll(fd, out);
  out.clear();
  if (err) return base::Error::Wrap("write: ", err);
  return {};
}

std::string Format(std::string_view text) {
  std::string out;
  std::vector<size_t> widths;
  FormatInto(text, out, widths);
  return out;
}

}  // namespace table
