#pragma once
// The key-load request: the key management centre's public key goes to the
// module with "SM?KC"; the request the module creates comes back armored.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace keyreq {

// The record type of the request that goes to the key management centre.
inline constexpr std::string_view kRequestType = "VKLOAD.REQ.1";

// The largest public key file read. The key must fit one command (a network
// frame carries at most 65,529 bytes), so no real key file comes near it;
// /dev/zero or a wrong path to a large file end here, not in memory exhaustion.
inline constexpr size_t kMaxPublicKeyFile = size_t{1024} * 1024;

// Reads the armored public key in `file`, has the module create a key-load
// request from it and returns the request as an armored record (without a
// final line end). The link must be open. A file that cannot be read, is
// larger than kMaxPublicKeyFile or holds no armored key fails before anything
// is sent. A request the module refuses gives the three-line entry "error
// can't create the request: <status>", the command sent and the reply
// received; any other failure (no reply, a cut or malformed one, a request that
// does not print or would not read back from its record, a key too long for
// the link's framing) gives one line naming the cause.
std::pair<std::string, base::Error> keysReq(const std::string& file);

}  // namespace keyreq
