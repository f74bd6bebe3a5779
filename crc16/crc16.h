#pragma once
// CRC-16/ARC, the checksum the security module expects after every command:
// polynomial 0x8005, initial value 0, input and output reflected, no final XOR.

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

// The lookup table of the reflected algorithm for polynomial `poly`.
Table makeTableReverse(uint16_t poly);

// `input` with its 16 bits in reverse order.
uint16_t bitReverse(uint16_t input);

// Runs the reflected CRC over `p`, starting from `crc` (bit-reversed first).
uint16_t crcReverse(uint16_t crc, const Table& tab, std::string_view p);

}  // namespace crc16
