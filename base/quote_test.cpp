#include "base/quote.h"

#include <gtest/gtest.h>

namespace {

TEST(Quote, EscapesAsSourceText) {
  struct Case { std::string in, out; };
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

TEST(Quote, PlainOrQuotedQuotesOnlyWhatWouldNotShowAsItself) {
  struct Case { std::string in, out; };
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
