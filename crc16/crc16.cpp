#include "crc16/crc16.h"

namespace crc16 {

namespace {

// The table depends only on the polynomial: built once, by the compiler.
constexpr Table kTable = makeTableReverse(0x8005);
static_assert(kTable[1] == 0xC0C1 && kTable[128] == 0xA001 && kTable[255] == 0x4040);

}  // namespace

uint16_t ChecksumSTS(std::string_view data) { return crcReverse(0, kTable, data); }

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
