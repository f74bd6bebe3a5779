#pragma once
// The TCP address in a device text: telling it apart from a path, and reading
// its host and port exactly as written.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace sts6 {

// Whether `text` holds, anywhere, four dot-separated groups of one to three
// ASCII digits, a colon and at least one ASCII digit: exactly the texts in which
// an unanchored search for \d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3}:\d+ succeeds.
// Linear in the length of the text, with no recursion.
bool HasTcpAddress(std::string_view text);

// The four bytes of a host written as a dotted quad: four groups of decimal
// digits, each from 0 to 255 without a leading zero ("127.0.0.1"); nothing for
// any other text ("127.0.0.010", "127.1", "0x7f.0.0.1" are no IPv4 literals).
std::optional<std::array<uint8_t, 4>> ParseIPv4(std::string_view host);

// A port written in decimal digits, from 0 to 65535; nothing for any other text.
std::optional<uint16_t> ParsePort(std::string_view port);

struct HostPort {
  std::string host;
  uint16_t port = 0;
};

// Splits "host:port" at the last colon and reads the port. Errors: no colon
// ("missing port in address"), and a port that is not decimal 0-65535.
std::pair<HostPort, base::Error> SplitHostPort(std::string_view address);

}  // namespace sts6
