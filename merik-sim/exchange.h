#pragma once
// The texts exchanged with the key management centre: the key-load request
// that "SM?KC" derives from a public key, and the key-load response (a slot
// request line and key lines) that "SM?KR" and "SM?KL" take back.

#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "merik-sim/state.h"

namespace sim {

// 32 upper-case hex digits: for i = 0..7, ChecksumSTS of the digit i followed
// by the public key text, each as four hex digits.
std::string Fingerprint(std::string_view public_key);

// The key management centre a public key belongs to: "KMC-" and the first 8
// digits of its fingerprint.
std::string KmcName(std::string_view fingerprint);

// "VKREQ1;MOD=MERIKSIM0001;KMC=<kmc>;FPR=<fingerprint>;CRC=<4 hex>", the CRC
// taken over everything before ";CRC=".
std::string RequestText(std::string_view public_key);

// The fingerprint inside a request text, after checking its form and CRC.
std::pair<std::string, base::Error> ParseRequest(std::string_view request);

// "VKRESP1;KMC=<kmc>;FPR=<fingerprint>".
std::string SlotRequestLine(std::string_view fingerprint);

// The key management centre named by a slot request line.
std::pair<std::string, base::Error> ParseSlotRequest(std::string_view line);

// "VKL1;" + CODE+value for each set attribute + ";KCV" + CRC of what precedes ";KCV".
std::string KeyLine(const Key& key);

// The key a key line describes (number left 0, list not built).
std::pair<Key, base::Error> ParseKeyLine(std::string_view line);

}  // namespace sim
