#include "sts6/tcp_address.h"

#include <algorithm>

#include "base/quote.h"

namespace sts6 {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The number of digits directly before text[end], counting no further than `limit` + 1.
size_t DigitsBefore(std::string_view text, size_t end, size_t limit) {
  size_t n = 0;
  while (n <= limit && n < end && IsDigit(text[end - n - 1])) ++n;
  return n;
}

// Whether an address ends at the colon text[colon]: walking back, three groups
// of one to three digits each preceded by a dot, then at least one digit. A
// group after a dot is bounded by non-digits on both sides, so it is the whole
// run of digits there; the first group may be the tail of a longer run, because
// the search is unanchored.
bool AddressEndsAt(std::string_view text, size_t colon) {
  size_t end = colon;
  for (int group = 0; group < 3; ++group) {
    size_t n = DigitsBefore(text, end, 3);
    if (n < 1 || n > 3 || n == end || text[end - n - 1] != '.') return false;
    end -= n + 1;
  }
  return DigitsBefore(text, end, 1) >= 1;
}

// A run of decimal digits no greater than `max`; nothing otherwise.
std::optional<uint32_t> ParseDecimal(std::string_view digits, uint32_t max) {
  if (digits.empty()) return std::nullopt;
  uint32_t value = 0;
  for (char c : digits) {
    if (!IsDigit(c)) return std::nullopt;
    value = value * 10 + static_cast<uint32_t>(c - '0');
    if (value > max) return std::nullopt;
  }
  return value;
}

}  // namespace

bool HasTcpAddress(std::string_view text) {
  // Every address ends in a colon followed by a digit: look back from each such colon.
  for (size_t colon = text.find(':'); colon != std::string_view::npos; colon = text.find(':', colon + 1)) {
    if (colon + 1 < text.size() && IsDigit(text[colon + 1]) && AddressEndsAt(text, colon)) return true;
  }
  return false;
}

std::optional<std::array<uint8_t, 4>> ParseIPv4(std::string_view host) {
  std::array<uint8_t, 4> bytes{};
  for (size_t i = 0; i < bytes.size(); ++i) {
    size_t dot = i + 1 < bytes.size() ? host.find('.') : host.size();
    if (dot == std::string_view::npos) return std::nullopt;
    std::string_view group = host.substr(0, dot);
    // A leading zero would be read as octal by some parsers: such a text is no literal at all.
    if (group.size() > 1 && group[0] == '0') return std::nullopt;
    auto value = ParseDecimal(group, 255);
    if (!value) return std::nullopt;
    bytes[i] = static_cast<uint8_t>(*value);
    host.remove_prefix(std::min(dot + 1, host.size()));
  }
  return bytes;
}

std::optional<uint16_t> ParsePort(std::string_view port) {
  auto value = ParseDecimal(port, 65535);
  if (!value) return std::nullopt;
  return static_cast<uint16_t>(*value);
}

std::pair<HostPort, base::Error> SplitHostPort(std::string_view address) {
  size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return {{}, base::Error::New("missing port in address")};
  std::string_view port_text = address.substr(colon + 1);
  auto port = ParsePort(port_text);
  if (!port) {
    return {
        {},
        base::Error::New("invalid port " + base::Quote(port_text) + ": a port is a decimal number from 0 to 65535")};
  }
  return {HostPort{std::string(address.substr(0, colon)), *port}, {}};
}

}  // namespace sts6
