#pragma once
// The record of what each slot received (--slots FILE): for tools that check a
// client's account of a key load against what the module took in.

#include <string>

#include "base/error.h"
#include "merik-sim/state.h"

namespace sim {

// One line per slot, then one line per key it holds (in the order "SM?KQ" lists them):
//   slot ID STATE KMC reserved R accepted A finished F
//   key NUMBER ATTRIBUTE-LIST
// R counts accepted reservations, A the key lines accepted since the last of
// them, F accepted finishes; the attribute list is the one "SM?GA" returns.
std::string SlotsRecord(const State& state);

// Writes SlotsRecord to `path` in one step (a temporary file renamed into
// place), so a reader never sees half a record.
base::Error WriteSlotsRecord(const std::string& path, const State& state);

}  // namespace sim
