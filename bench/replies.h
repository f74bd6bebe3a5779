#pragma once
// Replies shaped like the module's, for the microbenchmarks.

#include <string>
#include <vector>

#include "crc16/crc16.h"

namespace bench {

// Identifier, two-digit status, each field followed by "~", the CRC-16 of all
// that in four hex digits, and a carriage return.
inline std::string Reply(const std::string& id, const std::vector<std::string>& fields) {
  std::string text = id + "00";
  for (const auto& field : fields) text += field + "~";
  char digits[8];
  std::snprintf(digits, sizeof digits, "%04X", crc16::ChecksumSTS(text));
  return text + digits + "\r";
}

// A key attribute reply as a module with full key records sends it (about 200 bytes).
inline std::string AttributeReply() {
  return Reply("SM!GA", {"PACT20140101T000000Z;BDT20140101T000000Z;CLM0;DKG04;IUT20450101T000000Z;"
                         "KEN255;KRN1;KSLKMC-SYN1;KTC1;SGC100000;ULM0;KCV1A2B;END"});
}

// A slot reply with `keys` key numbers.
inline std::string SlotReply(int keys) {
  std::vector<std::string> fields = {"ACTIVE", "PKMC-SYN1", "N100", "N0", "Psyn1", "P-"};
  for (int i = 0; i < keys; ++i) fields.push_back("N" + std::to_string(1000 + i));
  return Reply("SM!KQ", fields);
}

// A network frame around `payload`: big-endian length, the fixed header, payload.
inline std::string Frame(const std::string& payload) {
  size_t n = payload.size() + 6;
  std::string frame;
  frame += static_cast<char>((n >> 8) & 0xFF);
  frame += static_cast<char>(n & 0xFF);
  frame += std::string("\xED\xF1\x2B\x00\xFE\xED", 6);
  return frame + payload;
}

}  // namespace bench
