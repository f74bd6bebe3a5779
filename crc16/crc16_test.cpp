/*
 * Pins the checksum to fixed values at each layer: ChecksumSTS, its hexadecimal text, the
 * generated table and the bit reversal the table rests on.
 */
#include "crc16/crc16.h"

#include <gtest/gtest.h>

namespace {

TEST(Crc16, KnownVectors) {
  struct Case {
    std::string_view data;
    uint16_t crc;
  };
  // "SM?GAN5~" is exactly one eight-byte step and "123456789" is one step plus one tail byte; the
  // shorter texts use only the byte loop.
  const Case cases[] = {
      {"", 0x0000}, {"123456789", 0xBB3D}, {"A", 0x30C0}, {"SM?GL", 0x6991}, {"SM?GAN5~", 0x768A},
  };
  for (const auto& c : cases) EXPECT_EQ(crc16::ChecksumSTS(c.data), c.crc) << c.data;
}

TEST(Crc16, TextIsFourUpperCaseHexDigits) {
  EXPECT_EQ(crc16::ChecksumText("SM?GL"), "6991");
  EXPECT_EQ(crc16::ChecksumText(""), "0000");
  EXPECT_EQ(crc16::ChecksumText("123456789"), "BB3D");
}

TEST(Crc16, TableSamples) {
  const crc16::Table tab = crc16::makeTableReverse(0x8005);
  EXPECT_EQ(tab[0], 0x0000);
  EXPECT_EQ(tab[1], 0xC0C1);
  EXPECT_EQ(tab[128], 0xA001);
  EXPECT_EQ(tab[255], 0x4040);
}

TEST(Crc16, BitReverseMirrorsTheBits) {
  // Bits 15, 2 and 0 of 0x8005 move to 0, 13 and 15, which is 0xA001.
  EXPECT_EQ(crc16::bitReverse(0x8005), 0xA001);
  EXPECT_EQ(crc16::bitReverse(0x0001), 0x8000);
  EXPECT_EQ(crc16::bitReverse(0xFFFF), 0xFFFF);
  EXPECT_EQ(crc16::bitReverse(crc16::bitReverse(0x1234)), 0x1234);
}

TEST(Crc16, HighBytesAreUnsigned) {
  // Bytes above 0x7F must index the table as 128..255, not as negative chars.
  const crc16::Table tab = crc16::makeTableReverse(0x8005);
  EXPECT_EQ(crc16::crcReverse(0, tab, "\xFF"), tab[0xFF]);
}

}  // namespace
