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

TEST(Escape, ControlCharactersOnlyPrintableTextStays) {
  struct Case { std::string in, out; };
  const Case cases[] = {
      {"", ""},
      {"SM!KC30 \"plain\" C:\\x", "SM!KC30 \"plain\" C:\\x"},
      {"\x1b[2J\x1b]0;title\x07", R"(\x1b[2J\x1b]0;title\a)"},
      {"a\rb\n\t", R"(a\rb\n\t)"},
      {"caf\xC3\xA9 \xC2\x9B bad\xFF", "caf\xC3\xA9 \\u009b bad\\xff"},
  };
  for (const auto& c : cases) EXPECT_EQ(base::Escape(c.in), c.out) << c.in;
}

TEST(Quote, ListsInSourceForm) {
  EXPECT_EQ(base::QuoteList({}), "[]string{}");
  EXPECT_EQ(base::QuoteList({"P1", "N5"}), R"([]string{"P1", "N5"})");
}

}  // namespace
