#include "crc16/crc16.h"

namespace crc16 {

uint16_t bitReverse(uint16_t input) {
  uint16_t result = 0;
  for (int i = 1; i <= width; ++i) {
    if (input & 1) result |= static_cast<uint16_t>(1u << (width - i));
    input >>= 1;
  }
  return result;
}

Table makeTableReverse(uint16_t poly) {
  const uint16_t r = bitReverse(poly);
  Table tab{};
  for (unsigned i = 0; i < tab.size(); ++i) {
    uint16_t row = static_cast<uint16_t>(i);
    for (int bit = 0; bit < 8; ++bit) row = (row & 1) ? static_cast<uint16_t>((row >> 1) ^ r) : row >> 1;
    tab[i] = row;
  }
  return tab;
}

uint16_t crcReverse(uint16_t crc, const Table& tab, std::string_view p) {
  crc = bitReverse(crc);
  for (unsigned char v : p) crc = static_cast<uint16_t>((crc >> 8) ^ tab[(crc ^ v) & 0xFF]);
  return crc;
}

uint16_t ChecksumSTS(std::string_view data) {
  // The table depends only on the polynomial: build it once per process.
  static const Table table = makeTableReverse(0x8005);
  return crcReverse(0, table, data);
}

std::string ChecksumText(std::string_view data) {
  static const char digits[] = "0123456789ABCDEF";
  const uint16_t crc = ChecksumSTS(data);
  std::string text(4, '0');
  for (int i = 0; i < 4; ++i) text[i] = digits[(crc >> (12 - 4 * i)) & 0xF];
  return text;
}

}  // namespace crc16
