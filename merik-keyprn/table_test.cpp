#include "merik-keyprn/table.h"

#include <fcntl.h>
#include <unistd.h>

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
