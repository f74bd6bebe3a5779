/*
 * Checks the recognition of a TCP address in a device text, then the strict reading of its host
 * and port. Recognition is compared with a regular expression as the reference, first on chosen
 * texts and then on random ones; very long texts carry fixed expectations instead. The two parsers
 * run against tables that pair each input with its exact result or error.
 */
#include "sts6/tcp_address.h"

#include <gtest/gtest.h>

#include <random>
#include <regex>

namespace {

// The pattern the matcher stands for; searched only on short texts here, since
// std::regex recurses once per character it matches.
const std::regex& Pattern() {
  // Built on the first call and then shared, so the 20000 random texts do not each compile the
  // expression again.
  static const std::regex tcp(R"(\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3}:\d+)");
  return tcp;
}

// The table holds no expected results: the pattern decides each one, so a new row needs only its
// text. Rows are C strings, so a text with a NUL inside would be cut there for both sides.
TEST(HasTcpAddress, AgreesWithThePatternOnATableOfTexts) {
  const char* texts[] = {
      "127.0.0.1:5100",
      "1.2.3.4:5",
      "255.255.255.255:65535",
      "999.999.999.999:99999999",
      "tcp://127.0.0.1:1",
      "127.0.0.1:5100/x",
      "x127.0.0.1:5100y",
      "1234.1.1.1:5",  // leading and trailing text
      "1.1.1.1234:5",
      "1.1.1.1:",
      "1.1.1.1:x",
      "1.1.1:5",
      "1.1.1.1.1:5",
      "1..1.1:5",
      ".1.1.1:5",
      "1.1.1.1 :5",
      "1.1.1.1::5",
      "1.1.1.a:5",
      "1.1.1.1:5:6",
      "1.2.3.4.5.6.7:8",
      "a.b.c.d:1",
      "localhost:5100",
      "/dev/ttyACM0",
      "",
      ":",
      "1.1.1.1",
      "1.1.1.1:1:",
      "12.1.1.1111:5 1.1.1.1:7",
      "1.1.1.1111:5",
      "1:2.3.4.5:6",
      "1.2.3.4:5.6.7.8:9",
      "0.0.0.0:0",
      "1.22.333.4444:5",
      "\xEF\xBC\x91.1.1.1:5",  // a full-width digit is no ASCII digit
      "1.1.1.\xD9\xA1:5",      // nor is an Arabic-Indic one
  };
  for (const char* text : texts) {
    EXPECT_EQ(sts6::HasTcpAddress(text), std::regex_search(text, Pattern())) << text;
  }
}

TEST(HasTcpAddress, AgreesWithThePatternOnRandomTexts) {
  // Texts over the characters that matter, short enough for std::regex.
  std::mt19937 random(7);
  const std::string alphabet = "0123456789....:::x";
  for (int i = 0; i < 20000; ++i) {
    std::string text(random() % 24, ' ');
    for (char& c : text) c = alphabet[random() % alphabet.size()];
    ASSERT_EQ(sts6::HasTcpAddress(text), std::regex_search(text, Pattern())) << text;
  }
}

TEST(HasTcpAddress, LongTextsNeitherCrashNorMisread) {
  const std::string digits(1'000'000, '7');
  EXPECT_TRUE(sts6::HasTcpAddress("1.1.1.1:" + digits));
  EXPECT_TRUE(sts6::HasTcpAddress(digits + ".1.1.1:1"));
  // The walk back from the colon gives up after four digits, so the long run before it is not
  // scanned.
  EXPECT_FALSE(sts6::HasTcpAddress(digits + ":" + digits));
  EXPECT_FALSE(sts6::HasTcpAddress(std::string(1'000'000, ':') + "1"));
  std::string repeated;
  // Each colon but the last has a digit after it and starts a walk back, which fails at the third
  // group because no dot precedes it.
  for (int i = 0; i < 100'000; ++i) repeated += "1.1.1:";
  EXPECT_FALSE(sts6::HasTcpAddress(repeated));
}

TEST(ParseIPv4, OnlyFourDecimalGroupsWithoutLeadingZeros) {
  struct Case {
    std::string host;
    std::optional<std::array<uint8_t, 4>> bytes;
  };
  using B = std::array<uint8_t, 4>;
  // The last group takes all the remaining text, so "1.2.3.4.5" fails on the dot in "4.5". The
  // explicit length 8 keeps the trailing NUL in the last row.
  const Case cases[] = {
      {"127.0.0.1", B{127, 0, 0, 1}},
      {"0.0.0.0", B{0, 0, 0, 0}},
      {"255.255.255.255", B{255, 255, 255, 255}},
      {"10.20.30.40", B{10, 20, 30, 40}},
      {"127.0.0.010", std::nullopt},  // octal to some parsers: no literal
      {"127.0.0.01", std::nullopt},
      {"00.0.0.0", std::nullopt},
      {"256.0.0.1", std::nullopt},
      {"1.2.3.1000", std::nullopt},
      {"127.1", std::nullopt},
      {"1.2.3.4.5", std::nullopt},
      {"1.2.3.", std::nullopt},
      {".1.2.3", std::nullopt},
      {"1..2.3", std::nullopt},
      {"0x7f.0.0.1", std::nullopt},
      {"+1.2.3.4", std::nullopt},
      {"1.2.3.4 ", std::nullopt},
      {"tcp://1.2.3.4", std::nullopt},
      {"", std::nullopt},
      {std::string("1.2.3.4\0", 8), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(sts6::ParseIPv4(c.host), c.bytes) << c.host;
}

TEST(SplitHostPort, PortIsDecimalFromZeroTo65535) {
  struct Case {
    std::string address, host;
    int port;
    std::string error;
  };
  // A failed split returns an empty host and port 0 even where the host was readable. The
  // twenty-digit port cannot wrap round: reading stops at 99999, already above 65535.
  const Case cases[] = {
      {"127.0.0.1:5100", "127.0.0.1", 5100, ""},
      {"127.0.0.1:0", "127.0.0.1", 0, ""},
      {"127.0.0.1:65535", "127.0.0.1", 65535, ""},
      {"127.0.0.1:05100", "127.0.0.1", 5100, ""},
      {"tcp://127.0.0.1:1", "tcp://127.0.0.1", 1, ""},
      {"127.0.0.1:65536", "", 0, "invalid port \"65536\": a port is a decimal number from 0 to 65535"},
      {"127.0.0.1:70000", "", 0, "invalid port \"70000\": a port is a decimal number from 0 to 65535"},
      {"127.0.0.1:99999999999999999999", "", 0,
       "invalid port \"99999999999999999999\": a port is a decimal number from 0 to 65535"},
      {"127.0.0.1:0x10", "", 0, "invalid port \"0x10\": a port is a decimal number from 0 to 65535"},
      {"127.0.0.1:+80", "", 0, "invalid port \"+80\": a port is a decimal number from 0 to 65535"},
      {"127.0.0.1:http", "", 0, "invalid port \"http\": a port is a decimal number from 0 to 65535"},
      {"127.0.0.1:5100/x", "", 0, "invalid port \"5100/x\": a port is a decimal number from 0 to 65535"},
      {"127.0.0.1:", "", 0, "invalid port \"\": a port is a decimal number from 0 to 65535"},
      {"127.0.0.1", "", 0, "missing port in address"},
  };
  for (const auto& c : cases) {
    auto [target, err] = sts6::SplitHostPort(c.address);
    EXPECT_EQ(err.Text(), c.error) << c.address;
    EXPECT_EQ(target.host, c.host) << c.address;
    EXPECT_EQ(target.port, c.port) << c.address;
  }
}

}  // namespace
