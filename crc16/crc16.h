#pragma once
// CRC-16/ARC, the checksum the security module expects after every command:
// polynomial 0x8005, initial value 0, input and output reflected, no final XOR.
//
// The table-building functions are constexpr: the checksum's table is built
// by the compiler, so a program does no work for it at start-up or per call.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace crc16 {

inline constexpr int width = 16;

using Table = std::array<uint16_t, 256>;

// The checksum of `data` as the module computes it ("123456789" gives 0xBB3D).
uint16_t ChecksumSTS(std::string_view data);

// The checksum of `data` as it travels after a command or reply: four
// upper-case hexadecimal digits with leading zeros ("SM?GL" gives "6991").
std::string ChecksumText(std::string_view data);

// The same four digits written to `out`, for a frame built in place.
void ChecksumDigits(std::string_view data, char out[4]);

// `input` with its 16 bits in reverse order.
constexpr uint16_t bitReverse(uint16_t input) {
  uint16_t result = 0;
  for (int i = 1; i <= width; ++i) {
    if (input & 1) result |= static_cast<uint16_t>(1u << (width - i));
    input >>= 1;
  }
  return result;
}

// The lookup table of the reflected algorithm for polynomial `poly`.
constexpr Table makeTableReverse(uint16_t poly) {
  const uint16_t r = bitReverse(poly);
  Table tab{};
  for (unsigned i = 0; i < tab.size(); ++i) {
    uint16_t row = static_cast<uint16_t>(i);
    for (int bit = 0; bit < 8; ++bit) row = (row & 1) ? static_cast<uint16_t>((row >> 1) ^ r) : row >> 1;
    tab[i] = row;
  }
  return tab;
}

// Runs the reflected CRC over `p`, starting from `crc` (bit-reversed first).
constexpr uint16_t crcReverse(uint16_t crc, const Table& tab, std::string_view p) {
  crc = bitReverse(crc);
  for (unsigned char v : p) crc = static_cast<uint16_t>((crc >> 8) ^ tab[(crc ^ v) & 0xFF]);
  return crc;
}

}  // namespace crc16
