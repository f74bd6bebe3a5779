// Typed fields: "N" followed by a decimal integer, "P" followed by printable text.

#include <charconv>
#include <limits>

#include "sts6/sts6.h"

namespace sts6 {

std::string PrInt(int64_t value) {
  // Appended rather than written as "N" + std::to_string(value): GCC 12 warns
  // falsely (-Wrestrict) about the inlined insert at the front of a string.
  char digits[24];
  char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  std::string field = "N";
  field.append(digits, end);
  return field;
}

std::string PrStr(std::string_view text) {
  // Only characters from space to "}" are kept. Every byte of a multi-byte
  // UTF-8 character, and every byte that is not valid UTF-8, is 0x80 or above,
  // so walking characters and filtering bytes keep exactly the same text.
  constexpr size_t kMaxKept = 65534;
  std::string field = "P";
  field.reserve(1 + std::min(text.size(), kMaxKept));
  for (unsigned char c : text) {
    if (field.size() > kMaxKept) break;
    if (c >= 32 && c <= 125) field += static_cast<char>(c);
  }
  return field;
}

std::string RdStr(std::string_view field) { return field.empty() ? std::string() : std::string(field.substr(1)); }

int32_t ParseInt32(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return 0;
  // Accumulate with saturation: any number of digits clamps to the 32-bit range.
  constexpr int64_t kLimit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
  int64_t magnitude = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    magnitude = std::min(kLimit, magnitude * 10 + (c - '0'));
  }
  if (negative) return static_cast<int32_t>(-magnitude);
  return static_cast<int32_t>(std::min(magnitude, kLimit - 1));
}

int32_t RdInt(std::string_view field) { return ParseInt32(RdStr(field)); }

std::vector<std::string> Strings(const std::vector<std::string>& fields) {
  std::vector<std::string> values;
  values.reserve(fields.size());
  for (const auto& field : fields) values.push_back(RdStr(field));
  return values;
}

}  // namespace sts6
