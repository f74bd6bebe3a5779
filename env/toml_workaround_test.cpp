/*
 * Checks that env::ParseTomlSafely reads settings holding non-ASCII characters exactly, and that
 * its errors speak of the text as it was written. Hand-written tables pair a text with its
 * expected rendering, or with a piece of the message and a position. Two seeded generators then
 * build code point sequences, which are encoded as UTF-8 and passed to env::reference::Compare, so
 * that combinations nobody listed are covered too. The last test goes through env::LoadText and
 * reads the result from the global env::Device.
 */
#include "env/toml_workaround.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <map>
#include <random>
#include <sstream>
#include <string_view>
#include <vector>

#include "env/env.h"
#include "env/toml_reference.h"

namespace {

using env::reference::Canonical;
using env::reference::Identity;
using env::reference::Utf8;

std::string Parsed(std::string_view text) {
  auto [doc, err] = env::ParseTomlSafely(text, "test.toml");
  // A refusal comes back as text too, so a failed comparison prints the parser's reason. It cannot
  // pass for a document, because the expected renderings start with "{".
  if (err) return "error: " + err->message;
  return Canonical(doc, Identity);
}

TEST(TomlWorkaround, EveryPlaceACharacterMayStandReadsExactly) {
  struct Case {
    // The rendering in values lists keys in byte order, not in the order of the text: "clé",
    // 'ключ' and "é" defined as 1, 2 and 3 give <clé>:1,<é>:3,<ключ>:2. Each entry ends with a
    // comma, and strings stand raw, with line feeds and backslashes unescaped.
    std::string name, toml, values;
  };
  // A doubled backslash reaches the parser as a TOML escape, while \xF3\xB0\x80\x80 puts the UTF-8
  // bytes of U+F0000 into the text itself.
  const Case cases[] = {
      {"comments", "# Clé du module\ndevice = \"/dev/ttyACM0\" # Ключ модуля\n# 、ぁ ﻼ ҙ ¡\n",
       "{<device>:\"/dev/ttyACM0\",}"},
      {"basic string", "name = \"Clé Ж、ぁﻼҙ¡ⰰ⼀\"", "{<name>:\"Clé Ж、ぁﻼҙ¡ⰰ⼀\",}"},
      {"literal string", "name = 'C:\\clé\\ж'", "{<name>:\"C:\\clé\\ж\",}"},
      {"multi-line basic string", "name = \"\"\"\nClé\n  ж\\\n    ё\"\"\"", "{<name>:\"Clé\n  жё\",}"},
      {"multi-line literal string", "name = '''\nClé\\n\n'''", "{<name>:\"Clé\\n\n\",}"},
      {"escapes that make such characters", "e = \"\\u00e9\\u0416\\u3001\\uFB26 é\"", "{<e>:\"éЖ、ﬦ é\",}"},
      {"quoted keys", "\"clé\" = 1\n'ключ' = 2\n\"\\u00e9\" = 3\n", "{<clé>:1,<é>:3,<ключ>:2,}"},
      {"keys apart by one such character", "\"é\" = 1\n\"ê\" = 2\n\"e\" = 3\n", "{<e>:3,<é>:1,<ê>:2,}"},
      {"table headers and dotted keys", "[\"таблица\".'ж']\nx = \"ﻼ\"\n[[\"спи сок\"]]\n\"а\".\"б\" = true\n",
       "{<спи сок>:[{<а>:{<б>:true,},},],<таблица>:{<ж>:{<x>:\"ﻼ\",},},}"},
      {"arrays and inline tables", "arr = [\"é\", 'ж', \"\"\"ぁ\"\"\", 1]\nt = { \"ключ\" = \"значение\" }\n",
       "{<arr>:[\"é\",\"ж\",\"ぁ\",1,],<t>:{<ключ>:\"значение\",},}"},
      // The text itself holds code points a stand-in might have taken: they keep their own values.
      {"supplementary characters of the text",
       "a = \"\\U000F0000\\U000f0001\"\nb = \"\xF3\xB0\x80\x82é\"\nc = 'é\\U000F0003'\n",
       "{<a>:\"\xF3\xB0\x80\x80\xF3\xB0\x80\x81\",<b>:\"\xF3\xB0\x80\x82é\",<c>:\"é\\U000F0003\",}"},
      {"byte order mark", "\xEF\xBB\xBF# é\nk = 'é'\n", "{<k>:\"é\",}"},
      {"other values beside", "n = 1 # é\nf = 1.5\nb = false\nd = 1979-05-27\ns = \"ø\"\n",
       "{<b>:false,<d>:1979-05-27,<f>:1.5,<n>:1,<s>:\"ø\",}"},
  };
  for (const auto& c : cases) EXPECT_EQ(Parsed(c.toml), c.values) << c.name;
}

TEST(TomlWorkaround, ErrorsNameTheOriginalCharacterAndItsPosition) {
  struct Case {
    std::string toml;
    std::string says;
    // Both count from 1, and columns count characters, not bytes: in a = "ééé the quote is column
    // 5 and the letters are 6 to 8, so the end of file is column 9, although 11 bytes come before
    // it.
    size_t line, column;
  };
  const Case cases[] = {
      {"é = 1\n", "saw 'é'", 1, 1},
      {"a = é\n", "could not determine value type", 1, 5},
      {"# Clé\na = 1 ж\n", "saw 'ж'", 2, 7},
      {"# Clé\nb = [1,\n、]\n", "could not determine value type", 3, 1},
      {"a = [1 ж]\n", "saw 'ж'", 1, 8},
      {"a = 1ж\n", "saw 'ж'", 1, 6},
      {"a = truж\n", "saw 'truж'", 1, 8},
      {"[é]\n", "saw 'é'", 1, 2},
      {"[!]\n", "saw '!'", 1, 2},
      {"[a] ж\n", "saw 'ж'", 1, 5},
      {"\"é\" = 1\n\"é\" = 2\n", "cannot redefine existing integer", 2, 7},
      {"a = 'é\x01'\n", "control characters", 1, 7},
      {"a = \"ééé", "end-of-file", 1, 9},
      {"a = \"\\é\"\n", "unknown escape sequence '\\é'", 1, 7},
  };
  for (const auto& c : cases) {
    auto [doc, err] = env::ParseTomlSafely(c.toml, "test.toml");
    // Must be an ASSERT: the lines below read through err, which holds nothing when the text was
    // accepted.
    ASSERT_TRUE(err) << c.toml;
    EXPECT_NE(err->message.find(c.says), std::string::npos) << err->message;
    EXPECT_EQ(err->message.find("\xF3\xB0"), std::string::npos) << err->message;  // no stand-in shows
    // The same range spelled as an escape, in case a message prints a character that way.
    EXPECT_EQ(err->message.find("\\U000F"), std::string::npos) << err->message;
    EXPECT_EQ(err->line, c.line) << c.toml << ": " << err->message;
    EXPECT_EQ(err->column, c.column) << c.toml << ": " << err->message;
  }
}

TEST(TomlWorkaround, MessagesCutByTheParserShowNoPieceOfAStandIn) {
  // The parser cuts messages at 511 bytes; stand-ins are longer than the
  // characters they replace, so the cut may fall inside one.
  for (size_t shift = 0; shift < 4; ++shift) {
    // Each added letter moves the rest of the key by one byte, so the four shifts put the cut at
    // each offset within a four-byte character.
    std::string key = "\"" + std::string(shift, 'a');
    // Enough to reach the cut: 120 characters of four bytes are 480 bytes, and the 35 bytes of
    // "cannot redefine existing integer '" with the opening quote already make 515.
    for (size_t i = 0; i < 120; ++i) key += "é";
    key += "\"";
    auto [doc, err] = env::ParseTomlSafely(key + " = 1\n" + key + " = 2\n", "test.toml");
    ASSERT_TRUE(err);
    EXPECT_NE(err->message.find("cannot redefine existing integer '\""), std::string::npos) << err->message;
    EXPECT_NE(err->message.find("éééé"), std::string::npos) << err->message;
    // Looks for the lead byte alone, since a cut can leave just the first byte of a sequence.
    EXPECT_EQ(err->message.find('\xF3'), std::string::npos) << err->message;
    // What is left ends in whole characters.
    const std::string& m = err->message;
    // Skips back over continuation bytes (0x80 to 0xBF) to the byte that starts the last
    // character.
    size_t last_lead =
        m.find_last_not_of(std::string("\x80\x81\x82\x83\x84\x85\x86\x87\x88\x89\x8A\x8B\x8C\x8D\x8E\x8F"
                                       "\x90\x91\x92\x93\x94\x95\x96\x97\x98\x99\x9A\x9B\x9C\x9D\x9E\x9F"
                                       "\xA0\xA1\xA2\xA3\xA4\xA5\xA6\xA7\xA8\xA9\xAA\xAB\xAC\xAD\xAE\xAF"
                                       "\xB0\xB1\xB2\xB3\xB4\xB5\xB6\xB7\xB8\xB9\xBA\xBB\xBC\xBD\xBE\xBF"));
    unsigned char lead = static_cast<unsigned char>(m[last_lead]);
    // The lead byte tells the length of its sequence. For é, C3 A9, the lead 0xC3 asks for 2
    // bytes; a message ending in C3 alone has 1 left and fails.
    size_t expected_length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    EXPECT_EQ(m.size() - last_lead, expected_length) << m;
  }
}

// Documents built from pieces of TOML syntax and characters of every kind:
// many are refused, many read.
std::vector<std::vector<char32_t>> RandomDocuments(size_t count) {
  const std::vector<std::u32string> pieces = {
      U"a",          U"b",      U" = ",    U"=",      U" ",      U"\n",      U"\"",         U"'",
      U"\"\"\"",     U"'''",    U"# ",     U"[",      U"]",      U"[[",      U"]]",         U"{",
      U"}",          U",",      U".",      U"1",      U"\\",     U"\\u00e9", U"\\u0416",    U"\\U000F0000",
      U"\\n",        U"\t",     U"true",   U"\u00e9", U"\u0416", U"\u3001",  U"\ufefc",     U"\u0499",
      U"\u00a1",     U"\u2c5e", U"\u2fff", U"\ufb26", U"\u4e2d", U"\u00e8",  U"\U000F0000", U"\U000F0001",
      U"\u00a0",     U"\u3000", U"\r\n",   U"x = \"", U"\"\n",   U"k = '",   U"'\n",        U"\"\u00e9\" = ",
      U"1979-05-27", U"\u0001",
  };
  // The fixed seed gives the same documents on each run, so a failure can be repeated.
  std::mt19937 random(11);
  std::vector<std::vector<char32_t>> docs;
  for (size_t i = 0; i < count; ++i) {
    std::vector<char32_t> doc;
    // From 0 to 23 pieces; the empty document is a case as well.
    size_t n = random() % 24;
    for (size_t k = 0; k < n; ++k) {
      const std::u32string& piece = pieces[random() % pieces.size()];
      doc.insert(doc.end(), piece.begin(), piece.end());
    }
    docs.push_back(doc);
  }
  return docs;
}

// Documents of comments, keys and values of every form holding characters of
// every kind: most of them read.
std::vector<std::vector<char32_t>> StructuredDocuments(size_t count) {
  // No quote, backslash or line feed belongs here: any of them could end the string or comment
  // that text() fills.
  const std::vector<std::u32string> letters = {
      U"a",      U"Z",      U" ",          U"\t",         U"\u00e9", U"\u0416", U"\u3001",
      U"\ufefc", U"\u0499", U"\u00a1",     U"\u2c5e",     U"\u2fff", U"\ufb26", U"\u3057",
      U"\u4e2d", U"\u00e8", U"\U000F0000", U"\U000F0001", U"\u00a0", U"\u3000",
  };
  // Used only between double quotes; in literal strings and comments TOML does not decode a
  // backslash.
  const std::vector<std::u32string> escapes = {U"\\u00e9", U"\\u0416", U"\\U000F0000", U"\\n", U"\\\"", U"\\\\"};
  std::mt19937 random(5);
  auto text = [&](bool with_escapes) {
    std::u32string out;
    for (size_t n = random() % 6; n > 0; --n)
      out +=
          with_escapes && random() % 4 == 0 ? escapes[random() % escapes.size()] : letters[random() % letters.size()];
    return out;
  };
  auto key = [&]() -> std::u32string {
    switch (random() % 4) {
      // Only a, b or c, so keys often repeat within a document and redefinitions get tried too.
      case 0: return std::u32string(1, static_cast<char32_t>(U'a' + random() % 3));
      case 1: return U"\"" + text(true) + U"\"";
      case 2: return U"'" + text(false) + U"'";
      default: return U"k." + std::u32string(1, static_cast<char32_t>(U'a' + random() % 3));
    }
  };
  // A std::function rather than auto, because the lambda calls itself by name.
  std::function<std::u32string(int)> value = [&](int depth) -> std::u32string {
    // Cases 5 and 6 nest further, so they must stay last: from depth 2 on only 0 to 4 are drawn.
    // An array in an array therefore holds plain values, and the recursion ends.
    switch (random() % (depth > 1 ? 5 : 7)) {
      case 0: return U"\"" + text(true) + U"\"";
      case 1: return U"'" + text(false) + U"'";
      case 2: return U"\"\"\"\n" + text(true) + U"\n" + text(true) + U"\"\"\"";
      case 3: return U"'''\n" + text(false) + U"\n" + text(false) + U"'''";
      case 4: return U"42";
      case 5: return U"[" + value(depth + 1) + U", " + value(depth + 1) + U"]";
      default: return U"{ " + key() + U" = " + value(depth + 1) + U" }";
    }
  };
  // Pieces are appended one by one: GCC 12 warns falsely (-Wrestrict) about U"[" + key().
  auto append = [](std::u32string& doc, std::initializer_list<std::u32string_view> pieces) {
    // The views may point into temporaries such as the result of key(), which live only until the
    // call ends, so their text is copied here.
    for (std::u32string_view piece : pieces) doc += piece;
  };
  std::vector<std::vector<char32_t>> docs;
  for (size_t i = 0; i < count; ++i) {
    std::u32string doc;
    for (size_t lines = random() % 5; lines > 0; --lines) {
      switch (random() % 4) {
        case 0: append(doc, {U"# ", text(false), U"\n"}); break;
        case 1: append(doc, {U"[", key(), U"] # ", text(false), U"\n"}); break;
        default: append(doc, {key(), U" = ", value(0), U"\n"}); break;
      }
    }
    docs.emplace_back(doc.begin(), doc.end());
  }
  return docs;
}

std::string Utf8Text(const std::vector<char32_t>& codes) {
  std::string out;
  for (char32_t c : codes) out += Utf8(c);
  return out;
}

// The parser's own result on the same texts with the code points it mishandles
// replaced by CJK ideographs (env/toml_reference.h).
TEST(TomlWorkaround, AgreesWithTheParserOnCharactersItHandlesWell) {
  size_t read = 0, refused = 0;
  auto docs = RandomDocuments(20000);
  for (auto& doc : StructuredDocuments(20000)) docs.push_back(std::move(doc));
  for (const auto& codes : docs) {
    const std::string text = Utf8Text(codes);
    auto comparison = env::reference::Compare(text);
    // Checked first, since an empty difference proves nothing if no comparison took place.
    ASSERT_TRUE(comparison.compared) << text;
    EXPECT_EQ(comparison.difference, "") << text;
    // Adds to one of the two counters for each of the 40000 documents.
    ++(comparison.read ? read : refused);
  }
  // Both kinds must be well represented for the comparison to mean anything.
  EXPECT_GT(read, 3000u);
  EXPECT_GT(refused, 3000u);
}

TEST(TomlWorkaround, LoaderReadsSettingsInAnyLanguage) {
  EXPECT_FALSE(env::LoadText("# Clé du module\n# Ключ модуля\ndevice = \"/dev/ttyÉ\" # 、\n"));
  EXPECT_EQ(env::Device, "/dev/ttyÉ");
  base::Error err = env::LoadText("# Clé\ndevice = 1 ж\n");
  // The whole text is compared, so this also fixes the loader's prefix and the position suffix.
  // The ж is column 12: "device = 1 " takes 11.
  EXPECT_EQ(err.Text(), "While parsing config: Error while parsing key-value pair: expected a comment or "
                        "whitespace, saw 'ж' (line 2, column 12)");
}

}  // namespace
