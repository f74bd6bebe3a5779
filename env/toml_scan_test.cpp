#include "env/toml_scan.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "env/env.h"

namespace {

// A token value that does not read, of every TOML kind, and in every place a
// token can be written. The secret is "S3CR"; no message may hold any of it.
TEST(TokenSecrecy, AMalformedTokenIsNeverQuoted) {
  struct Case {
    std::string toml;
    size_t line;
  };
  const Case cases[] = {
      {"[remote.api]\ntoken = 0xS3CR0123456789ABCDEF0\n", 2},     // hexadecimal
      {"[remote.api]\ntoken = 0x3C3C3C3C3C3C3C3C3C3C3\n", 2},     // hexadecimal beyond 64 bits
      {"[remote.api]\ntoken = 33333333333333333333333333\n", 2},  // decimal beyond 64 bits
      {"[remote.api]\ntoken = 0b1111111111111111111111111111111111111111111111111111111111111111111\n", 2},
      {"[remote.api]\ntoken = 0o3333333333333333333333333\n", 2},  // octal
      {"[remote.api]\ntoken = 1.5e99999\n", 2},                    // float
      {"[remote.api]\ntoken = 1.5eS3CR\n", 2},
      {"[remote.api]\ntoken = tS3CR\n", 2},                         // boolean-like
      {"[remote.api]\ntoken = S3CR\n", 2},                          // bare word
      {"[remote.api]\ntoken = 1979-13-33T00:00:00Z\n", 2},          // date-time
      {"[remote.api]\ntoken = \"S3CR\\q\"\n", 2},                   // basic string, bad escape
      {"[remote.api]\ntoken = \"S3CR\n", 2},                        // unterminated
      {"[remote.api]\ntoken = 'S3CR\x01'\n", 2},                    // literal, control character
      {"[remote.api]\ntoken = \"S3CR\xFF\"\n", 2},                  // not UTF-8
      {"[remote.api]\ntoken = \"\"\"\nS3CR\\q\n\"\"\"\n", 2},       // multi-line basic string
      {"[remote.api]\ntoken = '''\nS3CR\x01'''\n", 2},              // multi-line literal string
      {"[remote.api]\ntoken = [\n  \"a\",\n  S3CR ]\n", 2},         // array over lines
      {"[remote.api]\ntoken = { a = S3CR }\n", 2},                  // inline table
      {"[remote.api]\ntoken = \"S3CR\" S3CR\n", 2},                 // a valid token, then garbage
      {"remote.api.Token = 0xS3CR\n", 1},                           // dotted key, any case
      {"[remote.api]\n\"TOKEN\" = 0xS3CR\n", 2},                    // quoted key
      {"remote = { api = { url = \"u\", token = 0xS3CR } }\n", 1},  // inside inline tables
      // The key spelled any way the parser reads as "token", in any case.
      {"[remote.api]\n\"tok\\u0065n\" = 0xS3CR\n", 2},         // an escape
      {"[remote.api]\n\"T\\U0000004fKEN\" = 0xS3CR\n", 2},     // a long escape, capitals
      {"[remote.api]\n'ToKeN' = 0xS3CR\n", 2},                 // literal quotes
      {"remote . api . \"toke\\u006E\" = 0xS3CR\n", 1},        // dotted, blanks around the dots
      {"remote.api = { 'TOKEN' = 0xS3CR }\n", 1},              // quoted inside an inline table
      {"[remote.api]\r\nurl = 'u'\r\ntoken = 0xS3CR\r\n", 3},  // CRLF lines
      // Behind a byte order mark the first line is line 1, as the parser reads it.
      {"\xEF\xBB\xBFremote.api.token = 0xS3CR\n", 1},
      {"\xEF\xBB\xBF[remote.api]\n\"tok\\u0065n\" = \"S3CR\n", 2},
  };
  for (const Case& c : cases) {
    base::Error err = env::LoadText(c.toml);
    ASSERT_TRUE(err) << c.toml;
    EXPECT_EQ(err.Text(), "While parsing config: a token setting does not read (line " + std::to_string(c.line) +
                              "; its value is not shown)")
        << c.toml;
    for (const char* piece : {"S3", "3C", "CR", "33", "99999", "1979", "\\q"})
      EXPECT_EQ(err.Text().find(piece), std::string::npos) << c.toml << " -> " << err.Text();
  }
}

TEST(TokenSecrecy, OtherSettingsKeepTheParsersWords) {
  base::Error err = env::LoadText("token = \"fine\"\ndevice = 0x123456789ABCDEF0123\n");
  EXPECT_EQ(err.Text(), "While parsing config: Error while parsing hexadecimal integer: '0x123456789ABCDEF0123' is not "
                        "representable in 64 bits (line 2, column 31)");
  err = env::LoadText("[remote.token]\nurl = 0x123456789ABCDEF0123\n");  // a table named token holds no secret
  EXPECT_NE(err.Text().find("0x123456789ABCDEF0123"), std::string::npos) << err.Text();
}

TEST(TokenSecrecy, TheScanFindsEveryTokenStatement) {
  const std::string toml = "# token = in a comment\n"
                           "device = \"token = in a string\"\n"
                           "[remote.api]\n"
                           "token = \"\"\"\n"
                           "two lines\"\"\"\n"
                           "url = 'u'\n"
                           "remote.b = { token = [1,\n"
                           "  2], url = 3 }\n";
  auto scan = env::ScanToml(toml);
  ASSERT_EQ(scan.tokens.size(), 2u);
  EXPECT_EQ(scan.tokens[0].first, 4u);
  EXPECT_EQ(scan.tokens[0].last, 5u);
  EXPECT_EQ(scan.tokens[1].first, 7u);
  EXPECT_EQ(scan.tokens[1].last, 8u);
  for (size_t line : {1u, 2u, 3u, 6u}) EXPECT_FALSE(scan.TokenAt(line)) << line;
  EXPECT_EQ(scan.TokenAt(5), 4u);
}

std::string Repeat(const std::string& piece, size_t count, const std::string& separator) {
  std::string out;
  for (size_t i = 0; i < count; ++i) out.append(i ? separator : "").append(piece);
  return out;
}

// The pieces one after another. Built by appending: GCC 12 warns falsely
// (-Wrestrict) about "text" + std::string once the insert is inlined.
std::string Cat(std::initializer_list<std::string_view> pieces) {
  std::string out;
  for (std::string_view piece : pieces) out.append(piece);
  return out;
}

// Deep keys overflowed the parser's stack (a crash, not a message). Any shape
// that reaches deeper than the limit is refused; shallower ones still read.
TEST(KeyDepth, DeepKeysAreRefusedNotACrash) {
  struct Case {
    std::string name, toml;
    std::string error;
  };
  const std::string too_deep = "While parsing config: keys nested deeper than 256 levels ";
  const Case cases[] = {
      {"header of 80,000 parts", Cat({"[", Repeat("a", 80000, "."), "]\n"}), too_deep + "(line 1, column 1)"},
      {"array header", Cat({"[[", Repeat("a", 80000, "."), "]]\n"}), too_deep + "(line 1, column 1)"},
      {"dotted key", Cat({"device = \"d\"\n", Repeat("a", 80000, "."), " = 1\n"}), too_deep + "(line 2, column 1)"},
      {"quoted parts", Repeat("\"a\"", 80000, " . ") + " = 1\n", too_deep + "(line 1, column 1)"},
      {"header and key together", Cat({"[", Repeat("a", 200, "."), "]\n", Repeat("b", 100, "."), " = 1\n"}),
       too_deep + "(line 2, column 1)"},
      {"inline tables",
       Cat({"x = ", Repeat(Cat({"{ ", Repeat("k", 50, "."), " = "}), 6, ""), "1", std::string(6, '}'), "\n"}),
       too_deep + "(line 1, column 527)"},
      {"behind a byte order mark", Cat({"\xEF\xBB\xBF", Repeat("a", 200000, "."), " = 1\n"}),
       too_deep + "(line 1, column 1)"},
      {"header behind a byte order mark", Cat({"\xEF\xBB\xBF[", Repeat("a", 80000, "."), "]\n"}),
       too_deep + "(line 1, column 1)"},
      {"at the limit", Cat({"[", Repeat("a", 128, "."), "]\n", Repeat("b", 128, "."), " = 1\n"}), ""},
      {"a real settings file",
       "device = \"/dev/ttyACM0\"\n[remote.api]\nurl = \"https://x\"\nportals = [\"a\", \"b\"]\n", ""},
  };
  for (const Case& c : cases) {
    base::Error err = env::LoadText(c.toml);
    EXPECT_EQ(err.Text(), c.error) << c.name;
  }
}

}  // namespace
