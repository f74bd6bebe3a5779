/*
 * Pins the exact text of typed fields in both directions: values turned into a letter plus
 * content, and fields read back without it. The tables run each input through one function and
 * print that input when a case fails. No test relies on another, and malformed numbers are
 * expected to read as 0 instead of reporting an error.
 */
#include <gtest/gtest.h>

#include "sts6/sts6.h"

namespace {

TEST(PrStr, KeepsOnlySpaceToClosingBrace) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"", "P"},
      {"a~b", "Pab"},
      {"line\r\n\tend", "Plineend"},
      {"caf\xC3\xA9!", "Pcaf!"},  // an accented letter is dropped whole
      {"x\xFF\xC3y", "Pxy"},      // bytes that are not UTF-8 are dropped
      {" }\x7F", "P }"},          // space and "}" are the limits; DEL is out
      {"VKLOAD 1;2", "PVKLOAD 1;2"},
  };
  for (const auto& c : cases) EXPECT_EQ(sts6::PrStr(c.in), c.out) << c.in;
}

TEST(PrStr, CapsAt65534KeptCharacters) {
  std::string exact(65534, 'k');
  // The cap leaves out the leading "P", so a full field is 65535 bytes long.
  EXPECT_EQ(sts6::PrStr(exact), "P" + exact);
  std::string longer = exact + "overflow";
  EXPECT_EQ(sts6::PrStr(longer), "P" + exact);
  // Dropped characters do not count against the cap.
  std::string mixed = std::string(100, '\n') + exact + "x";
  EXPECT_EQ(sts6::PrStr(mixed), "P" + exact);
}

TEST(PrInt, PlainDecimal) {
  EXPECT_EQ(sts6::PrInt(0), "N0");
  EXPECT_EQ(sts6::PrInt(5), "N5");
  EXPECT_EQ(sts6::PrInt(-7), "N-7");
  EXPECT_EQ(sts6::PrInt(2147483647), "N2147483647");
  sts6::IntField buffer;
  EXPECT_EQ(sts6::PrInt(INT64_MIN, buffer), "N-9223372036854775808");  // the longest fits the buffer
  // Reusing the buffer shows that the returned view ends at the new number, hiding digits left by
  // the longer one.
  EXPECT_EQ(sts6::PrInt(-7, buffer), "N-7");
}

TEST(RdInt, ReadsDecimalClampedTo32Bits) {
  struct Case {
    std::string field;
    int32_t value;
  };
  // Up to nine digits after the sign take the unchecked path, longer texts the clamping one.
  // Leading zeros count, so the 14 digits ending in 42 take the second.
  const Case cases[] = {
      {"N5", 5},
      {"N-7", -7},
      {"N+12", 12},
      {"N007", 7},
      {"N", 0},
      {"Nabc", 0},
      {"N1a", 0},
      {"N-", 0},
      {"N 1", 0},
      {"", 0},
      {"N2147483647", 2147483647},
      {"N2147483648", 2147483647},
      {"N-2147483648", -2147483647 - 1},
      {"N-2147483649", -2147483647 - 1},
      {"N99999999999999999999999", 2147483647},
      {"N999999999", 999999999},  // the longest number read without a range check
      {"N-999999999", -999999999},
      {"N1000000000", 1000000000},
      {"N00000000000042", 42},
      {"N12345678x", 0},
      {"N1234567890x", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(sts6::RdInt(c.field), c.value) << c.field;
}

TEST(RdStr, DropsTheTypeLetter) {
  EXPECT_EQ(sts6::RdStr("Pslot1"), "slot1");
  EXPECT_EQ(sts6::RdStr("P"), "");
  // An empty field needs its own check, since substr(1) on it would throw.
  EXPECT_EQ(sts6::RdStr(""), "");
  EXPECT_EQ(sts6::Strings({}), std::vector<std::string>{});
  EXPECT_EQ(sts6::Strings({"P1", "P2", ""}), (std::vector<std::string>{"1", "2", ""}));
}

}  // namespace
