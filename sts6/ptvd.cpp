// Typed fields: "N" followed by a decimal integer, "P" followed by printable text.

#include <charconv>
#include <limits>

#include "sts6/sts6.h"

namespace sts6 {

std::string PrInt(int64_t value) {
  IntField buffer;
  return std::string(PrInt(value, buffer));
}

std::string_view PrInt(int64_t value, IntField& buffer) {
  buffer[0] = 'N';
  char* end = std::to_chars(buffer.data() + 1, buffer.data() + buffer.size(), value).ptr;
  return {buffer.data(), static_cast<size_t>(end - buffer.data())};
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
  // Nine digits cannot leave the 32-bit range: such a number (nearly every
  // number a module sends) is summed with no range check.
  constexpr size_t kSafeDigits = 9;
  if (text.size() <= kSafeDigits) {
    int32_t value = 0;
    for (char c : text) {
      const unsigned digit = static_cast<unsigned char>(c) - unsigned{'0'};
      if (digit > 9) return 0;
      value = (value * 10) + static_cast<int32_t>(digit);
    }
    return negative ? -value : value;
  }
  // Accumulate until the 32-bit range is left (then every further digit is
  // only checked): any number of digits clamps to the range, never overflows.
  constexpr int64_t kLimit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
  int64_t magnitude = 0;
  for (char c : text) {
    const unsigned digit = static_cast<unsigned char>(c) - unsigned{'0'};
    if (digit > 9) return 0;
    if (magnitude < kLimit) magnitude = magnitude * 10 + digit;
  }
  magnitude = std::min(magnitude, kLimit);
  if (negative) return static_cast<int32_t>(-magnitude);
  return static_cast<int32_t>(std::min(magnitude, kLimit - 1));
}

int32_t RdInt(std::string_view field) { return ParseInt32(field.empty() ? field : field.substr(1)); }

std::vector<std::string> Strings(const std::vector<std::string>& fields) {
  std::vector<std::string> values;
  values.reserve(fields.size());
  for (const auto& field : fields) values.push_back(RdStr(field));
  return values;
}

}  // namespace sts6
