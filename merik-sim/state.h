#pragma once
// What the simulated module holds: key slots and vending keys with their
// attributes, loaded from a TOML key file or synthesised for benchmarks.

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace sim {

// The attribute codes of a vending key, in the order the attribute list carries them.
inline constexpr std::array<std::string_view, 11> kAttributeCodes = {"ACT", "BDT", "CLM", "DKG", "IUT", "KEN",
                                                                     "KRN", "KSL", "KTC", "SGC", "ULM"};

// Index of `code` in kAttributeCodes, or -1.
int AttributeIndex(std::string_view code);

// True when `value` may stand in an attribute list: characters from space to
// "}" without ";" (the element separator).
bool AttributeValueOk(std::string_view value);

struct Key {
  int32_t number = 0;
  std::array<std::string, 11> values;  // by kAttributeCodes index; empty = not set
  bool present[11] = {};
  std::string list;  // the attribute list as "SM?GA" returns it, built by Seal
  // The whole "SM?GA" reply that carries `list` (identifier to CR), once it
  // has been built: the reply never changes while the list does not, so it is
  // built once and copied out after that. Seal clears it.
  mutable std::string reply;
};

// Builds `key.list`: every set attribute as CODE+value, in code order, then the
// two trailing elements "KCV" + the CRC-16 of the attributes text, and "END".
void Seal(Key& key);

enum class SlotState { Pending, Loading, Active };

// The state word as the module writes it: PENDING, LOADING, ACTIVE.
std::string_view StateWord(SlotState state);

struct Slot {
  std::string id;
  SlotState state = SlotState::Active;
  std::string kmc;
  std::vector<int32_t> keys;  // loaded keys, visible in every reply
  std::vector<Key> staged;    // keys loaded since the reservation, visible once finished
  std::string request;        // the slot request line that reserved it, if any
  // What the slot received, for the record of --slots: accepted reservations,
  // key lines accepted since the last of them, and accepted finishes.
  int reservations = 0;
  int accepted = 0;
  int finishes = 0;
};

// Keys by number for the numbers a module hands out densely (1, 2, 3, ...):
// one vector look-up where the map takes a dozen comparisons. It points into
// the map of its own State, which keeps its nodes when the State is moved; a
// copy starts empty instead of pointing into another State's map, and finds
// its keys through its own map.
struct KeyIndex {
  std::vector<const Key*> by_number;  // null where no key has that number
  KeyIndex() = default;
  KeyIndex(KeyIndex&&) = default;
  KeyIndex& operator=(KeyIndex&&) = default;
  KeyIndex(const KeyIndex&) {}
  KeyIndex& operator=(const KeyIndex&) {
    by_number.clear();
    return *this;
  }
  ~KeyIndex() = default;
};

struct State {
  std::vector<Slot> slots;
  std::map<std::string, size_t, std::less<>> slot_index;  // id -> position in slots
  // Every key; added with AddKey and removed with RemoveKey, which keep the index.
  std::map<int32_t, Key> keys;
  KeyIndex key_index;  // the dense part of `keys`, kept by AddKey and RemoveKey

  Slot* FindSlot(std::string_view id);
  // The key with `number`, or null. Keys put into `keys` without AddKey are
  // still found, through the map.
  const Key* FindKey(int32_t number) const;
  // Adds a key; its number must be new.
  Key& AddKey(Key key);
  // Removes the key with `number`, if any, from the map and the index.
  void RemoveKey(int32_t number);
  // Appends a slot; its id must be new.
  Slot& AddSlot(Slot slot);
  // The next key number no key uses yet.
  int32_t NextKeyNumber() const;
};

// Reads a TOML key file: [[slot]] tables with id, state, kmc and [[slot.key]]
// tables holding number and the attribute codes (text or integer values).
std::pair<State, base::Error> LoadState(const std::string& path);

// Adds `count` keys with realistic attributes in slots of at most 100 keys.
void Synthesise(State& state, int count);

}  // namespace sim
