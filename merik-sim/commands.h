#pragma once
// Answering one command line the way the security module does.

#include <map>
#include <string>
#include <string_view>

#include "merik-sim/state.h"

namespace sim {

// The statuses this simulator answers with.
enum Status : int {
  kOk = 0,
  kBadChecksum = 1,      // the four digits do not match the command's CRC-16
  kMalformedLine = 2,    // too short to hold a checksum, or a broken frame
  kUnknownCommand = 3,   // not one of SM?GL, SM?KQ, SM?GA, SM?KC, SM?KR, SM?KL, SM?KF
  kBadParameter = 4,     // wrong number or type of parameters, a missing "~", an empty value
  kUnknownSlot = 5,      // no slot with that identifier
  kUnknownKey = 6,       // no key with that number
  kBadSlotRequest = 7,   // the slot request line is not a VKRESP1 line
  kBadKeyLine = 8,       // the key line is not a VKL1 line or its check value is wrong
  kSlotNotReserved = 9,  // SM?KL or SM?KF on a slot that is not loading
  kSlotActive = 26,      // the slot is already active
};

struct Simulator {
  State state;
  // Command code ("SM?KR") -> the status to answer instead of carrying it out.
  std::map<std::string, int, std::less<>> forced;
  // A reservation may start an active slot over; its finish then replaces the
  // slot's keys with the staged ones (--reload).
  bool reload = false;
};

// Answers one line (command text and four hex checksum digits, no CR):
// `reply` receives the whole reply: identifier, status, "~"-terminated fields,
// the CRC-16 of all that in four upper-case hex digits, and a CR.
void Answer(Simulator& sim, std::string_view line, std::string& reply);

// The reply for a line that could not be cut out of its frame.
void AnswerMalformed(std::string& reply);

}  // namespace sim
