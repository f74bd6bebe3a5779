/*
 * Checks the armor writer and reader against literal records, and together by reading back what
 * was written. Generated bodies hold no white space and no line that looks like a mark, so they
 * survive the round trip. A body with white space at a cut is tested on its own, because the
 * reader trims each line. Trimming itself is also run over a list of the Unicode spaces.
 */
#include "armor/armor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace armor {
namespace {

// A body of `n` bytes without white space, each 64-byte piece distinguishable.
std::string Body(size_t n) {
  std::string body;
  // The bytes run from '!' (33) to 'z' (122), so none is white space. Neighbours differ, so no
  // line can start with "--" and end the reading early. 64 steps of 7 make 448, which is 88 modulo
  // 90: the second piece starts with 'y' (121) where the first starts with '!'.
  for (size_t i = 0; i < n; ++i) body += static_cast<char>('!' + (i * 7) % 90);
  return body;
}

// The record's lines, split at CR LF; the end line has no line end.
std::vector<std::string> Lines(const std::string& record) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t crlf; (crlf = record.find("\r\n", start)) != std::string::npos; start = crlf + 2)
    lines.push_back(record.substr(start, crlf - start));
  // What follows the last CR LF counts as a line even when empty, so a record ending in CR LF
  // would show one line more.
  lines.push_back(record.substr(start));
  return lines;
}

TEST(PrArmor, CutsTheBodyIntoLinesOf64Bytes) {
  struct Case {
    size_t body;
    std::vector<size_t> pieces;
  };
  // Bodies of 64 and 128 must not leave an empty line after the last full piece, 65 spills one
  // byte onto a second line, and 0 still has one empty line.
  for (const Case& c : std::vector<Case>{
           {0, {0}}, {1, {1}}, {63, {63}}, {64, {64}}, {65, {64, 1}}, {128, {64, 64}}, {130, {64, 64, 2}}}) {
    SCOPED_TRACE("body of " + std::to_string(c.body) + " bytes");
    std::string body = Body(c.body);
    std::vector<std::string> lines = Lines(prArmor("VKLOAD.REQ.1", body));
    // The two extra lines are the begin and end lines.
    ASSERT_EQ(lines.size(), c.pieces.size() + 2);
    EXPECT_EQ(lines.front(), "--STS:VKLOAD.REQ.1 BEGINS--");
    EXPECT_EQ(lines.back(), "--STS:VKLOAD.REQ.1 ENDS--");
    std::string joined;
    for (size_t i = 0; i < c.pieces.size(); ++i) {
      EXPECT_EQ(lines[i + 1].size(), c.pieces[i]) << "body line " << i + 1;
      joined += lines[i + 1];
    }
    EXPECT_EQ(joined, body);
    EXPECT_EQ(rdArmor(prArmor("VKLOAD.REQ.1", body)), body);
  }
}

TEST(PrArmor, EmptyBodyIsOneEmptyLineAndTheEndLineHasNoLineEnd) {
  EXPECT_EQ(prArmor("T", ""), "--STS:T BEGINS--\r\n\r\n--STS:T ENDS--");
  EXPECT_EQ(prArmor("", "ab"), "--STS: BEGINS--\r\nab\r\n--STS: ENDS--");
}

TEST(PrArmor, CountsBytesNotCharacters) {
  // 32 two-byte characters fill one line exactly; one more starts a second.
  std::string body;
  for (int i = 0; i < 33; ++i) body += "\xC3\xA9";
  // 33 characters of two bytes are 66 bytes: a line of 64, then one of 2.
  std::vector<std::string> lines = Lines(prArmor("T", body));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1].size(), 64u);
  EXPECT_EQ(lines[2], "\xC3\xA9");
}

TEST(PrArmor, WhiteSpaceAtAPieceEdgeIsLostOnReading) {
  // The blank is byte 64, the last of the first line, where the reader trims it: 74 bytes go in
  // and 73 come back.
  std::string body = Body(63) + " " + Body(10);
  EXPECT_EQ(rdArmor(prArmor("T", body)), Body(63) + Body(10));
}

TEST(RdArmor, Cases) {
  struct Case {
    const char* name;
    std::string text;
    std::string body;
  };
  const std::string nbsp = "\xC2\xA0", nel = "\xC2\x85", ideographic = "\xE3\x80\x80", em = "\xE2\x80\x83",
                    line_sep = "\xE2\x80\xA8", zero_width = "\xE2\x80\x8B";
  // Once trimmed, the begin line needs only the mark in front and "BEGINS--" at the end, so
  // "--STS:PKBEGINS--" passes. Only the very first line is tried: a blank one ahead of it gives an
  // empty body. The lone \xA0 stays because trimming matches whole sequences, here \xC2\xA0.
  const std::vector<Case> cases = {
      {"lf", "--STS:PK BEGINS--\nAB\nCD\n--STS:PK ENDS--\n", "ABCD"},
      {"crlf", "--STS:PK BEGINS--\r\nAB\r\nCD\r\n--STS:PK ENDS--\r\n", "ABCD"},
      {"no final line end", "--STS:PK BEGINS--\nAB\n--STS:PK ENDS--", "AB"},
      {"indented begin line", " \t--STS:PK BEGINS--  \nAB\n--STS:PK ENDS--\n", "AB"},
      {"empty record type", "--STS: BEGINS--\nAB\n--STS: ENDS--\n", "AB"},
      {"type without blank", "--STS:PKBEGINS--\nAB\n--STS:PK ENDS--\n", "AB"},
      {"begin line only", "--STS:PK BEGINS--", ""},
      {"empty body", "--STS:PK BEGINS--\r\n\r\n--STS:PK ENDS--", ""},
      {"blank first line", "\n--STS:PK BEGINS--\nAB\n--STS:PK ENDS--\n", ""},
      {"blank-only first line", "   \r\n--STS:PK BEGINS--\nAB\n--STS:PK ENDS--\n", ""},
      {"empty text", "", ""},
      {"not a begin line", "--STS:PK ENDS--\nAB\n", ""},
      {"begin word missing", "--STS:PK\nAB\n", ""},
      {"mark missing", "-STS:PK BEGINS--\nAB\n", ""},
      {"indented end line is body", "--STS:PK BEGINS--\nAB\n --STS:PK ENDS--\nCD\n--STS:X\nEF\n",
       "AB--STS:PK ENDS--CD"},
      {"second begin line stops", "--STS:PK BEGINS--\nAB\n--STS:PK BEGINS--\nCD\n", "AB"},
      {"any mark line stops", "--STS:PK BEGINS--\nAB\n--STS:\nCD\n", "AB"},
      {"no end line", "--STS:PK BEGINS--\nAB\nCD\nEF", "ABCDEF"},
      {"blank and indented body lines", "--STS:PK BEGINS--\n\n  AB \n\t\n\tCD\r\n \r\n--STS:PK ENDS--\n", "ABCD"},
      {"inner white space kept", "--STS:PK BEGINS--\nA B\tC\n--STS:PK ENDS--\n", "A B\tC"},
      {"vertical tab and form feed", "--STS:PK BEGINS--\v\n\fAB\v\n--STS:PK ENDS--\n", "AB"},
      {"unicode spaces trimmed",
       nbsp + "--STS:PK BEGINS--" + nel + "\n" + ideographic + "AB" + em + "\n" + line_sep + "CD" + nbsp +
           "\n--STS:PK ENDS--\n",
       "ABCD"},
      {"unicode spaces inside kept", "--STS:PK BEGINS--\nA" + nbsp + "B\n--STS:PK ENDS--\n", "A" + nbsp + "B"},
      {"zero-width space is not white space", "--STS:PK BEGINS--\n" + zero_width + "AB\n--STS:PK ENDS--\n",
       zero_width + "AB"},
      {"lone continuation byte is not white space", "--STS:PK BEGINS--\nAB\xA0\n--STS:PK ENDS--\n", "AB\xA0"},
  };
  for (const Case& c : cases) EXPECT_EQ(rdArmor(c.text), c.body) << c.name;
}

// Two spaces behind the x make the trimming repeat at the end. PrintToString makes the failing
// space visible in the message.
TEST(TrimSpace, EveryUnicodeSpaceIsTrimmed) {
  // clang-format off
  const std::vector<std::string> spaces = {
      " ",            "\t",           "\n",           "\v",           "\f",           "\r",
      "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
      "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
      "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
      "\xE3\x80\x80"};
  // clang-format on
  for (const std::string& space : spaces)
    EXPECT_EQ(TrimSpace(space + "x" + space + space), "x") << testing::PrintToString(space);
}

}  // namespace
}  // namespace armor
