/*
 * Checks the scan for unsupported characters by itself, then the error text LoadText gives for
 * such a character.
 */
#include "env/toml_check.h"

#include <gtest/gtest.h>

#include "env/env.h"

namespace {

TEST(TomlCheck, FindsTheCharactersTheParserMishandles) {
  struct Case {
    std::string text;
    uint32_t code;
    size_t line, column;
  };
  // The scan knows no TOML, so a character inside a comment or a string counts too. Columns count
  // bytes: the five bytes of k = " put the next character at 6.
  const Case cases[] = {
      {"dedvi\xEF\xB3\xBF", 0xFCFF, 1, 6},  // the input that broke the parser
      {"a = 1\nb = 2 \xC3\xA9\n", 0xE9, 2, 7}, {"# Ger\xC3\xA4t\n", 0xE4, 1, 6},
      {"k = \"\xE3\x80\x81\"", 0x3001, 1, 6},  {"\xC2\xA1", 0xA1, 1, 1},
  };
  for (const auto& c : cases) {
    auto bad = env::FindUnsupportedCharacter(c.text);
    ASSERT_TRUE(bad) << c.text;
    EXPECT_EQ(bad->code, c.code);
    EXPECT_EQ(bad->line, c.line);
    EXPECT_EQ(bad->column, c.column);
  }
}

TEST(TomlCheck, OtherTextPasses) {
  const char* fine[] = {
      "device = \"/dev/ttyACM0\"\n",
      "name = \"\xC2\xA0\"\n",                // U+00A0 is handled by the parser
      "name = \"\xE3\x80\x80\xEF\xBB\xBF\"",  // U+3000 and U+FEFF too
      "name = \"\xE4\xB8\xAD\"\n",            // U+4E2D
      "bad = \"\xFF\xC3\"\n",                 // invalid UTF-8 is the parser's to reject
  };
  for (const char* text : fine) EXPECT_FALSE(env::FindUnsupportedCharacter(text)) << text;
}

TEST(TomlCheck, LoaderReportsItAsAParseError) {
  // The eleven bytes of "device = 1 " put the character at column 12. U+4E2D below lies between
  // the refused ranges, so that text loads.
  base::Error err = env::LoadText("device = 1 \xEF\xB3\xBF\n");
  EXPECT_EQ(err.Text(),
            "While parsing config: character U+FCFF is not supported in the settings file (line 1, column 12)");
  EXPECT_FALSE(env::LoadText("device = \"\xE4\xB8\xAD\"\n"));
}

}  // namespace
