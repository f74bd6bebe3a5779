/*
 * Tests how LineReader cuts text into lines, where it stops and what error it leaves. Table cases
 * go through ReadBothWays, which reads the same text once from a file and once from memory and
 * requires equal results before the case compares them with its expected lines. Reads that need a
 * real descriptor, a directory and an early close, use the file constructor alone.
 */
#include "merik-load/lines.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/testsupport.h"

namespace load {
namespace {

struct Read {
  std::vector<std::string> lines;
  std::string error;  // empty at the end of the file
};

Read ReadAll(LineReader& reader) {
  Read read;
  std::string line;
  while (reader.Next(line)) read.lines.push_back(line);
  read.error = reader.Err().Text();
  std::string after;
  // Each way of ending (end of file, overlong line, failed read) has to latch, so one more call
  // after the first false must give false again.
  EXPECT_FALSE(reader.Next(after)) << "lines must stay ended";
  return read;
}

Read ReadAll(const std::string& path) {
  // The reader owns the descriptor and closes it on return, so nothing is closed here.
  LineReader reader(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  return ReadAll(reader);
}

// The file written with `text`, read from the file and from memory: both
// ways must give the same lines and error (the fuzzer reads from memory).
Read ReadBothWays(testsupport::TempDir& dir, const std::string& text) {
  Read from_file = ReadAll(dir.Write("f", text));
  // With parentheses instead of braces this line would declare a function. The reader only views
  // `text`, which outlives it here.
  LineReader in_memory{std::string_view(text)};
  Read from_memory = ReadAll(in_memory);
  EXPECT_TRUE(from_memory.lines == from_file.lines) << "lines read from memory differ";
  EXPECT_EQ(from_memory.error, from_file.error);
  return from_file;
}

TEST(LineReader, LineEnds) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> lines;
  };
  // In "\n\r\na\n\n" the last LF ends the fourth line and starts no fifth, so four lines come
  // back.
  const std::vector<Case> cases = {
      {"empty file", "", {}},
      {"lf", "a\nb\n", {"a", "b"}},
      {"crlf", "a\r\nb\r\n", {"a", "b"}},
      {"last line without line end", "a\nb", {"a", "b"}},
      {"last line with a lone cr", "a\nb\r", {"a", "b"}},
      {"empty lines kept", "\n\r\na\n\n", {"", "", "a", ""}},
      {"cr inside a line kept", "a\rb\n", {"a\rb"}},
      {"only the last cr dropped", "a\r\r\n", {"a\r"}},
  };
  testsupport::TempDir dir;
  for (const Case& c : cases) {
    Read read = ReadBothWays(dir, c.text);
    EXPECT_EQ(read.lines, c.lines) << c.name;
    EXPECT_EQ(read.error, "") << c.name;
  }
}

TEST(LineReader, LineWithItsLineEndMustFit64KiB) {
  const size_t max = LineReader::kMaxLine;
  // With its LF, `fits` takes 65535 + 1 = 65536 bytes, exactly the limit, and `too_long` takes
  // 65537. Without an LF the counts are the same, since the reader adds one for it.
  const std::string fits(max - 1, 'k'), too_long(max, 'k');
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> lines;
    bool fails;
  };
  const std::vector<Case> cases = {
      {"longest line with lf", "a\n" + fits + "\nb\n", {"a", fits, "b"}, false},
      {"longest last line without line end", "a\n" + fits, {"a", fits}, false},
      {"one byte more with lf", "a\n" + too_long + "\nb\n", {"a"}, true},
      {"one byte more without line end", "a\n" + too_long, {"a"}, true},
      // The CR of a CR LF counts: it is part of the line until it is dropped.
      {"cr lf of the longest line", "a\r\n" + fits.substr(1) + "\r\nb", {"a", fits.substr(1), "b"}, false},
      {"cr lf one byte more", "a\r\n" + fits + "\r\nb", {"a"}, true},
      {"many long lines", fits + "\n" + fits + "\n" + fits + "\n", {fits, fits, fits}, false},
  };
  testsupport::TempDir dir;
  for (const Case& c : cases) {
    Read read = ReadBothWays(dir, c.text);
    EXPECT_EQ(read.lines.size(), c.lines.size()) << c.name;
    // Compared as a bool, so a mismatch doesn't print lines of 64 KiB.
    EXPECT_TRUE(read.lines == c.lines) << c.name;
    if (c.fails) EXPECT_EQ(read.error, "line longer than 65536 bytes with its line end") << c.name;
    else EXPECT_EQ(read.error, "") << c.name;
  }
}

TEST(LineReader, ReadErrorEndsTheLines) {
  testsupport::TempDir dir;
  Read read = ReadAll(dir.path());  // a directory opens, but does not read
  EXPECT_TRUE(read.lines.empty());
  EXPECT_EQ(read.error, "Is a directory");
}

TEST(LineReader, ClosesTheFile) {
  testsupport::TempDir dir;
  int fd = ::open(dir.Write("f", "a\nb\n").c_str(), O_RDONLY | O_CLOEXEC);
  {
    // Destroyed after one of two lines: closing must not depend on reaching the end.
    LineReader reader(fd);
    std::string line;
    ASSERT_TRUE(reader.Next(line));
  }
  // F_GETFD fails on a closed descriptor; nothing opened since could have reused the number.
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
}

}  // namespace
}  // namespace load
