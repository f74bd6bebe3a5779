// Column alignment of tab-terminated cells, block by block.

#include "merik-keyprn/table.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "base/write.h"

namespace table {

namespace {

// Formatted blocks are written once this much has collected.
constexpr size_t kWriteSize = size_t{64} * 1024;

constexpr size_t kMinWidth = Writer::kMinWidth;

// The UTF-8 continuation bytes (10xxxxxx) among the bytes of `word`.
size_t Continuations(uint64_t word) {
  constexpr uint64_t kHigh = 0x8080808080808080;
  if (!(word & kHigh)) return 0;  // ASCII only
  return static_cast<size_t>(std::popcount(word & ~(word << 1) & kHigh));
}

// Width in characters: continuation bytes do not start a character. Eight
// bytes at a time, the last few as a word padded with zeros.
size_t Characters(std::string_view text) {
  size_t continuation = 0, i = 0;
  uint64_t word;
  for (; i + 8 <= text.size(); i += 8) {
    std::memcpy(&word, text.data() + i, 8);
    continuation += Continuations(word);
  }
  word = 0;
  if (i < text.size()) std::memcpy(&word, text.data() + i, text.size() - i);  // an empty view may have no data
  return text.size() - continuation - Continuations(word);
}

}  // namespace

void Writer::EndCell(size_t characters) {
  pieces.push_back({static_cast<uint32_t>(text.size()), static_cast<uint32_t>(characters), column});
  const auto width = static_cast<uint32_t>(std::max(characters, kMinWidth));
  if (column < columns) {
    widths[column] = std::max(widths[column], width);
  } else {
    if (column >= widths.size()) widths.resize(column + 1);
    widths[column] = width;
    columns = column + 1;
  }
  ++column;
  open = text.size();
}

void Writer::EndHeldLine() {
  pieces.push_back({static_cast<uint32_t>(text.size()), column, kLineEnd});
  column = 0;
  open = text.size();
}

void Writer::Cell(std::string_view cell) {
  text.append(cell);
  EndCell(Characters(cell));
}

void Writer::EndLine(std::string_view trailing) {
  text.append(trailing);
  EndHeldLine();
}

void Writer::Write(std::string_view written) {
  while (!written.empty()) {
    const size_t stop = written.find_first_of("\t\n");
    text.append(written.substr(0, stop));
    if (stop == std::string_view::npos) return;  // the cell goes on in the next Write
    if (written[stop] == '\t') EndCell(Characters(std::string_view(text).substr(open)));
    else EndHeldLine();
    written.remove_prefix(stop + 1);
  }
}

void Writer::FormatHeld() {
  // A line begun but not ended is written without a line feed.
  if (column > 0 || open < text.size()) pieces.push_back({static_cast<uint32_t>(text.size()), column, kUnterminated});
  // The block's size first, so that it is written in place without growing.
  size_t size = text.size();
  for (const Piece& piece : pieces) {
    if (piece.column >= kUnterminated) size += (piece.characters > 0) + (piece.column == kLineEnd);
    else size += (piece.column > 0) + widths[piece.column] - piece.characters;
  }
  const size_t before = out.size();
  // The size is returned, not taken from the second argument: GCC 12's
  // library passes the capacity there.
  out.resize_and_overwrite(before + size, [&](char* block, size_t) {
    char* at = block + before;
    std::memset(at, ' ', size);  // all the padding at once; the texts go over it
    size_t begin = 0;
    for (const Piece& piece : pieces) {
      const size_t length = piece.end - begin;
      if (piece.column >= kUnterminated ? piece.characters > 0 : piece.column > 0) *at++ = '|';
      std::memcpy(at, text.data() + begin, length);
      at += length;
      begin = piece.end;
      if (piece.column == kLineEnd) {
        *at++ = '\n';
      } else if (piece.column < kUnterminated) {
        at += widths[piece.column] - piece.characters;
      }
    }
    return before + size;
  });
  text.clear();
  pieces.clear();
  columns = column = 0;
  open = 0;
}

base::Error Writer::FlushLine(std::span<const std::string_view> cells, std::string_view trailing) {
  constexpr size_t kMaxDirect = 16;
  if (!pieces.empty() || !text.empty() || cells.size() > kMaxDirect) {
    for (std::string_view cell : cells) Cell(cell);
    EndLine(trailing);
    return Flush();
  }
  // A block of one line: each column is as wide as its one cell, at least 8.
  size_t padding[kMaxDirect];
  size_t size = trailing.size() + cells.size() + 1;  // the bars and the line feed
  for (size_t i = 0; i < cells.size(); ++i) {
    padding[i] = kMinWidth - std::min(Characters(cells[i]), kMinWidth);
    size += cells[i].size() + padding[i];
  }
  const size_t before = out.size();
  out.resize_and_overwrite(before + size, [&](char* block, size_t) {
    char* at = block + before;
    std::memset(at, ' ', size);  // all the padding at once; the texts go over it
    for (size_t i = 0; i < cells.size(); ++i) {
      if (i > 0) *at++ = '|';
      if (!cells[i].empty()) std::memcpy(at, cells[i].data(), cells[i].size());  // an empty view may have no data
      at += cells[i].size() + padding[i];
    }
    if (!cells.empty()) *at++ = '|';
    if (!trailing.empty()) std::memcpy(at, trailing.data(), trailing.size());
    at[trailing.size()] = '\n';
    return before + size;
  });
  if (out.size() < kWriteSize) return {};
  return Finish();
}

base::Error Writer::Flush() {
  FormatHeld();
  if (out.size() < kWriteSize) return {};
  return Finish();
}

base::Error Writer::Finish() {
  base::Error err = base::WriteAll(fd, out);
  out.clear();
  if (err) return base::Error::Wrap("write: ", err);
  return {};
}

AsciiLine::AsciiLine(Writer& writer, size_t cells, size_t max_text)
    : writer_(writer), direct_(writer.pieces.empty() && writer.text.empty()) {
  if (!direct_) {
    held_.resize(max_text);
    at_ = held_.data();
    return;
  }
  // Room for every cell at its widest, with the bars and the line feed, and
  // room for one cell's padding more (EndCell writes it in one piece). Left
  // as it is: the cells go over it, and Flush cuts what they did not use.
  const size_t begin = writer.out.size();
  const size_t room = max_text + (cells * (kMinWidth + 1)) + kMinWidth + 1;
  writer.out.resize_and_overwrite(begin + room, [](char*, size_t size) { return size; });
  at_ = writer.out.data() + begin;
}

void AsciiLine::EndHeldCell(char* end) {
  writer_.Cell(std::string_view(at_, static_cast<size_t>(end - at_)));
  at_ = end;
}

base::Error AsciiLine::Flush() {
  if (!direct_) {
    writer_.EndLine();
    return writer_.Flush();
  }
  *at_ = '\n';
  writer_.out.resize(static_cast<size_t>(at_ + 1 - writer_.out.data()));
  if (writer_.out.size() < kWriteSize) return {};
  return writer_.Finish();
}

std::string Format(std::string_view text) {
  Writer writer;
  writer.Write(text);
  writer.FormatHeld();
  return std::move(writer.out);
}

}  // namespace table
