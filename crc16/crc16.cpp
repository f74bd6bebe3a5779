#include "crc16/crc16.h"

namespace crc16 {

namespace {

// The table depends only on the polynomial: built once, by the compiler.
constexpr Table kTable = makeTableReverse(0x8005);
static_assert(kTable[1] == 0xC0C1 && kTable[128] == 0xA001 && kTable[255] == 0x4040);

// Slicing by eight: kSlices[k][v] is what byte v does to the checksum when k
// more bytes follow it, so eight bytes are taken in one step of eight
// independent lookups instead of eight dependent ones.
using Slices = std::array<Table, 8>;
constexpr Slices MakeSlices() {
  Slices slices{};
  slices[0] = kTable;
  for (size_t k = 1; k < slices.size(); ++k)
    for (unsigned v = 0; v < 256; ++v)
      slices[k][v] = static_cast<uint16_t>((slices[k - 1][v] >> 8) ^ kTable[slices[k - 1][v] & 0xFF]);
  return slices;
}
constexpr Slices kSlices = MakeSlices();

}  // namespace

uint16_t ChecksumSTS(std::string_view data) {
  // crcReverse(0, kTable, data), eight bytes at a time (the starting value 0
  // is its own bit reversal).
  uint16_t crc = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  size_t left = data.size();
  for (; left >= 8; left -= 8, p += 8) {
    crc = static_cast<uint16_t>(kSlices[7][(crc ^ p[0]) & 0xFF] ^ kSlices[6][((crc >> 8) ^ p[1]) & 0xFF] ^
                                kSlices[5][p[2]] ^ kSlices[4][p[3]] ^ kSlices[3][p[4]] ^ kSlices[2][p[5]] ^
                                kSlices[1][p[6]] ^ kSlices[0][p[7]]);
  }
  for (; left > 0; --left, ++p) crc = static_cast<uint16_t>((crc >> 8) ^ kTable[(crc ^ *p) & 0xFF]);
  return crc;
}

void ChecksumDigits(std::string_view data, char out[4]) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  const uint16_t crc = ChecksumSTS(data);
  for (int i = 0; i < 4; ++i) out[i] = kDigits[(crc >> (12 - 4 * i)) & 0xF];
}

std::string ChecksumText(std::string_view data) {
  std::string text(4, '0');
  ChecksumDigits(data, text.data());
  return text;
}

}  // namespace crc16
