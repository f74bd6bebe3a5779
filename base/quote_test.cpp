/*
 * Checks the quoting functions against tables of input and expected text, with raw literals where
 * the backslashes should read as they appear. One test works differently: it runs the table
 * generator and compares its output with the committed header. That test skips itself when the
 * Unicode database is absent or of another version.
 */
#include "base/quote.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "base/unprintable_table.h"
#include "tests/testsupport.h"

namespace {

TEST(Quote, EscapesAsSourceText) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"merik", R"("merik")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"0A00\r", R"("0A00\r")"},
      {"\t\n\x01\x7f", R"("\t\n\x01\x7f")"},
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},
      {"bad\xFF", R"("bad\xff")"},
      {"\xC2\x85", R"("\u0085")"},
  };
  for (const auto& c : cases) EXPECT_EQ(base::Quote(c.in), c.out) << c.in;
}

TEST(Escape, ControlCharactersOnlyPrintableTextStays) {
  struct Case {
    std::string in, out;
  };
  // The escape character 0x1B becomes the four printable characters \x1b, so a terminal shows the
  // sequence instead of obeying it. The single backslash in C:\x is not doubled, unlike in Quote.
  const Case cases[] = {
      {"", ""},
      {"SM!KC30 \"plain\" C:\\x", "SM!KC30 \"plain\" C:\\x"},
      {"\x1b[2J\x1b]0;title\x07", R"(\x1b[2J\x1b]0;title\a)"},
      {"a\rb\n\t", R"(a\rb\n\t)"},
      {"caf\xC3\xA9 \xC2\x9B bad\xFF", "caf\xC3\xA9 \\u009b bad\\xff"},
  };
  for (const auto& c : cases) EXPECT_EQ(base::Escape(c.in), c.out) << c.in;
}

TEST(Quote, EscapesEveryCharacterThatDoesNotPrint) {
  struct Case {
    std::string in, out;
  };
  // The first literal is split in two because a hex escape takes in every hex digit that follows,
  // and b is one.
  const Case cases[] = {
      {"a\xC2\xA0"
       "b",
       R"("a\u00a0b")"},                                                    // no-break space (Zs)
      {"\xE3\x80\x80", R"("\u3000")"},                                      // ideographic space (Zs)
      {"\xE2\x80\xA8\xE2\x80\xA9", R"("\u2028\u2029")"},                    // line and paragraph separators (Zl, Zp)
      {"\xC2\xAD", R"("\u00ad")"},                                          // soft hyphen (Cf)
      {"\xE2\x80\x8B\xE2\x80\x8E\xE2\x80\x8F", R"("\u200b\u200e\u200f")"},  // zero width, direction marks
      {"\xEF\xBB\xBF", R"("\ufeff")"},                                      // byte order mark (Cf)
      {"\xEE\x80\x80", R"("\ue000")"},                                      // private use (Co)
      {"\xF3\xB0\x80\x80", R"("\U000f0000")"},                              // supplementary private use (Co)
      {"\xF3\xA0\x80\x81", R"("\U000e0001")"},                              // language tag (Cf)
      {"\xCD\xB8", R"("\u0378")"},                                          // unassigned (Cn)
      {"\xF4\x8F\xBF\xBF", R"("\U0010ffff")"},                              // noncharacter (Cn)
      // Letters, marks, symbols and punctuation of every script print as themselves.
      {"\xC2\xA1\xC3\xA9\xD0\x96\xE4\xB8\xAD\xE2\x82\xAC", "\"\xC2\xA1\xC3\xA9\xD0\x96\xE4\xB8\xAD\xE2\x82\xAC\""},
      {"e\xCC\x81", "\"e\xCC\x81\""},                // a combining accent (Mn)
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},  // an emoji
  };
  for (const auto& c : cases) EXPECT_EQ(base::Quote(c.in), c.out) << c.in;
}

// The committed table is what the generator writes from the Unicode character
// database installed here (Debian package unicode-data), when its version is the same.
TEST(Quote, UnprintableTableIsGeneratedFromTheUnicodeDatabase) {
  const std::string ucd = "/usr/share/unicode";
  if (access((ucd + "/UnicodeData.txt").c_str(), R_OK) != 0) GTEST_SKIP() << "no " << ucd << "/UnicodeData.txt";
  std::string generated;
  {
    FILE* out = popen((testsupport::Bin("gen-unprintable") + " " + ucd).c_str(), "r");
    ASSERT_NE(out, nullptr);
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, out)) > 0;) generated.append(buf, n);
    // A generator that fails without output would leave no version line and be skipped below as a
    // different database; checking the exit status reports it as a failure instead.
    ASSERT_EQ(pclose(out), 0);
  }
  const std::string version_line = std::string("kUnprintableUnicodeVersion[] = \"") + base::kUnprintableUnicodeVersion;
  // Another Unicode version may assign more code points, so its table can rightly differ; the test
  // is then skipped, not failed.
  if (generated.find(version_line) == std::string::npos)
    GTEST_SKIP() << "the table is from Unicode " << base::kUnprintableUnicodeVersion << "; this database differs";
  std::ifstream in(testsupport::Source("base/unprintable_table.h"));
  std::string committed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The whole text is compared, so an edit by hand fails even in a comment.
  EXPECT_EQ(generated, committed) << "regenerate with: build/bin/gen-unprintable > base/unprintable_table.h";
}

TEST(Quote, PlainOrQuotedQuotesOnlyWhatWouldNotShowAsItself) {
  struct Case {
    std::string in, out;
  };
  // The length 14 is given because a string built from the bare literal would end at the NUL: 9
  // characters, the NUL and 4 more. The text with inner quotes comes back quoted although all of
  // it prints, since Quote escapes those quotes.
  const Case cases[] = {
      {"/dev/ttyACM0", "/dev/ttyACM0"},
      {"/tmp/caf\xC3\xA9.sock", "/tmp/caf\xC3\xA9.sock"},
      {std::string("/dev/null\0junk", 14), R"("/dev/null\x00junk")"},
      {"a\nb", R"("a\nb")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"bad\xFF", R"("bad\xff")"},
  };
  for (const auto& c : cases) EXPECT_EQ(base::PlainOrQuoted(c.in), c.out) << c.in;
}

TEST(Quote, ListsInSourceForm) {
  EXPECT_EQ(base::QuoteList({}), "[]string{}");
  EXPECT_EQ(base::QuoteList({"P1", "N5"}), R"([]string{"P1", "N5"})");
}

}  // namespace
