#pragma once
// What the module holds and received, as merik-sim's slots record (--slots)
// says, and the check of a key listing against it.

#include <string>
#include <string_view>
#include <vector>

namespace soak {

// One key as a listing shows it: number, supply group, type, revision, expiry.
struct KeyRow {
  std::string number, sgc, type, revision, expiry;
  bool operator==(const KeyRow&) const = default;
};

struct SlotRecord {
  std::string id, state, kmc;
  int reserved = 0;  // accepted reservations
  int accepted = 0;  // key lines accepted since the last reservation
  int finished = 0;  // accepted finishes
  std::vector<KeyRow> keys;
};

// The slots of a record text; lines it does not know are skipped.
std::vector<SlotRecord> ParseRecord(std::string_view text);

// The slot of key management centre `kmc`, or null.
const SlotRecord* SlotOf(const std::vector<SlotRecord>& slots, std::string_view kmc);

// The keys in listing order: slot by slot, each slot's keys in its order.
std::vector<KeyRow> ListedKeys(const std::vector<SlotRecord>& slots);

// Why the key table `table` (merik-keyprn's output) is not exactly `keys`;
// empty when it is.
std::string ListingMismatch(std::string_view table, const std::vector<KeyRow>& keys);

// Why a load's interruption report (the text after "interrupted by SIG...: ")
// does not say what the module received, given the slot of the load's key
// management centre before and after the run (null: no such slot) and the
// key lines of its response; empty when the report is true.
std::string LoadReportMismatch(std::string_view report, const SlotRecord* before, const SlotRecord* after, int keys);

}  // namespace soak
