#include "merik-keyprn/table.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(Format, AlignsColumnsWithinOneBlock) {
  struct Case {
    std::string name, in, out;
  };
  const Case cases[] = {
      {"nothing", "", ""},
      {"minimum width 8, no gap", "a\tbb\t\n", "a       |bb      |\n"},
      {"widest cell sets the width", "Number\tSGC\t\n1 \t 1234567 \t\n",
       "Number  |SGC      |\n"
       "1       | 1234567 |\n"},
      {"exactly eight", "12345678\t\n", "12345678|\n"},
      {"trailing cell written unchanged", "a\tb\ttrail x\n", "a       |b       |trail x\n"},
      {"line without tab", "plain\n", "plain\n"},
      {"empty cells", "\t\t\n", "        |        |\n"},
      {"characters, not bytes", "\xC3\xA9t\xC3\xA9\t\n", "\xC3\xA9t\xC3\xA9     |\n"},
      {"shorter line keeps the others' widths", "abcdefghij\tx\t\n\t\n", "abcdefghij|x       |\n          |\n"},
      {"unterminated last line gets no line feed", "a\tb", "a       |b"},
  };
  for (const auto& c : cases) EXPECT_EQ(table::Format(c.in), c.out) << c.name;
}

// Text cut into cells as it is written must not depend on where the writes
// split it, and cells handed over directly must format as their text would.
TEST(Writer, CellsAndSplitWritesFormatAsTheWholeText) {
  const std::string text = "Number\tSGC\t\n12345678 \t \xC3\xA9t\xC3\xA9 \ttrail\n";
  const std::string whole = table::Format(text);
  ASSERT_EQ(whole, "Number   |SGC     |\n12345678 | \xC3\xA9t\xC3\xA9    |trail\n");
  for (size_t split = 0; split <= text.size(); ++split) {
    table::Writer writer;
    writer.Write(text.substr(0, split));
    writer.Write(text.substr(split));
    ASSERT_FALSE(writer.Flush());
    EXPECT_EQ(writer.out, whole) << "split at " << split;
  }
  table::Writer cells;
  cells.Write("Number\tSGC\t\n");
  cells.Cell("12345678 ");
  cells.Cell(" \xC3\xA9t\xC3\xA9 ");
  cells.EndLine("trail");
  ASSERT_FALSE(cells.Flush());
  EXPECT_EQ(cells.out, whole);
}

// A line flushed straight from its cells reads as the same line held cell by
// cell and flushed, whether it is a block of its own or joins a held header.
TEST(Writer, FlushLineIsCellsEndLineAndFlush) {
  const std::vector<std::vector<std::string_view>> lines = {
      {"1 ", " 123456 ", " 1993-01-01 00:00:00 +0000 UTC "},
      {"12345678 ", " \xC3\xA9t\xC3\xA9 ", ""},
      {std::string_view(), "x"},  // an empty view without data
      {},
  };
  for (bool header : {false, true}) {
    for (const auto& cells : lines) {
      table::Writer direct, held;
      if (header) direct.Write("Number\tSGC\tBaseDate\t\n"), held.Write("Number\tSGC\tBaseDate\t\n");
      ASSERT_FALSE(direct.FlushLine(cells, "trail"));
      for (std::string_view cell : cells) held.Cell(cell);
      held.EndLine("trail");
      ASSERT_FALSE(held.Flush());
      EXPECT_EQ(direct.out, held.out) << header << " " << cells.size();
    }
  }
}

// A line formatted in place writes what FlushLine writes for its cells, as a
// block of its own or joining a held header, and the lines after it are
// blocks of their own again.
TEST(AsciiLine, WritesWhatFlushLineWrites) {
  const std::vector<std::vector<std::string_view>> lines = {
      {"1 ", " 123456 ", " 1993-01-01 00:00:00 +0000 UTC "},
      {"12345678", "", "x", "123456789"},
      {"-2147483648 "},
      {},
  };
  for (bool header : {false, true}) {
    for (const auto& cells : lines) {
      table::Writer direct, in_place;
      if (header) direct.Write("Number\tSGC\tBaseDate\t\n"), in_place.Write("Number\tSGC\tBaseDate\t\n");
      for (int twice = 0; twice < 2; ++twice) {
        ASSERT_FALSE(direct.FlushLine(cells));
        size_t text = 0;
        for (std::string_view cell : cells) text += cell.size();
        table::AsciiLine line(in_place, cells.size(), text);
        for (std::string_view cell : cells) {
          char* at = line.Next();
          std::copy(cell.begin(), cell.end(), at);
          line.EndCell(at + cell.size());
        }
        ASSERT_FALSE(line.Flush());
      }
      EXPECT_EQ(in_place.out, direct.out) << header << " " << cells.size();
    }
  }
}

// What a pipe holds once the writer is done (small enough never to block).
std::string Drain(int fd) {
  std::string got;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
  return got;
}

TEST(Writer, EachFlushIsItsOwnBlockAndUnflushedTextIsNeverWritten) {
  int pipe_fds[2];
  ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
  {
    table::Writer writer;
    writer.fd = pipe_fds[1];
    writer.Write("Number\tSGC\t\n");
    writer.Write("1 \t 123456 \t\n");
    ASSERT_FALSE(writer.Flush());
    writer.Write("2 \t 1234567 \t\n");
    ASSERT_FALSE(writer.Flush());
    ASSERT_FALSE(writer.Flush());  // nothing held: nothing written
    writer.Write("held \t forever \t\n");
    ASSERT_FALSE(writer.Finish());
  }
  close(pipe_fds[1]);
  EXPECT_EQ(Drain(pipe_fds[0]), "Number  |SGC     |\n"
                                "1       | 123456 |\n"
                                "2       | 1234567 |\n");
  close(pipe_fds[0]);
}

TEST(Writer, ReportsAFailedWrite) {
  const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  table::Writer writer;
  writer.fd = full;
  writer.Write("a\t\n");
  // A big table reports the failure as soon as a piece is written, a small one at the end.
  for (int row = 0; row < 10000 && !writer.Flush(); ++row) writer.Write("a\t\n");
  EXPECT_EQ(writer.Finish().Text(), "");  // the failed piece is not written again
  writer.Write("a\t\n");
  EXPECT_FALSE(writer.Flush());
  base::Error err = writer.Finish();
  EXPECT_EQ(err.Text(), "write: No space left on device");
  close(full);
}

}  // namespace
