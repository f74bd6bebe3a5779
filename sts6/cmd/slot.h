#pragma once
// Key slots ("KEK slots"): listing their identifiers and reading one slot's
// state, key management centre and vending key numbers.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "sts6/sts6.h"

namespace cmd {

// A slot's state; every state word the module sends other than the three known ones is `pending`.
enum class SlotState : int { pending = 0, loading = 1, active = 2 };

// One slot's details.
struct Slot {
  std::string ID;  // the identifier exactly as passed to ReadSlot
  SlotState State = SlotState::pending;
  std::string Kmc;            // key management centre
  std::vector<int32_t> Keys;  // vending key numbers, in reply order
};

// The identifiers of all slots ("SM?GL"), in reply order.
std::pair<std::vector<std::string>, base::Error> SlotKeys();

// One slot's details ("SM?KQ" with the identifier as a text field).
std::pair<Slot, base::Error> ReadSlot(const std::string& slot);

// Reads a successful "SM?KQ" reply: body field 1 is the bare state word, field 2
// the centre, fields 3 to 6 are skipped, fields 7 on are key numbers. A body of
// fewer than six fields is an error.
std::pair<Slot, base::Error> parseSlot(const std::string& slot, const sts6::Response& reply);

}  // namespace cmd
