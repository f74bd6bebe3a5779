/*
 * Holds the simulator's slots and keys, and fills them from a TOML key file or with made-up test
 * keys. LoadState passes each slot table to ReadSlot, which passes each key table to ReadKey;
 * Synthesise builds its slots and keys directly. Both seal a key before AddKey stores it. The keys
 * map owns the keys, slots refer to them by number, and two indexes (key_index and slot_index)
 * speed up lookups, so additions and removals must go through the State methods to keep these in
 * step.
 */
#include "merik-sim/state.h"

#include <cstdio>
#include <optional>

#include "base/read.h"
#include "crc16/crc16.h"
#include "env/toml_scan.h"
#include "env/toml_workaround.h"

namespace sim {

// The result is also the index into a key's values and present arrays; -1 means an unknown code.
int AttributeIndex(std::string_view code) {
  for (size_t i = 0; i < kAttributeCodes.size(); ++i)
    if (kAttributeCodes[i] == code) return static_cast<int>(i);
  return -1;
}

// A ";" would end the value early in the attribute list. Bytes above 125 are refused too, which
// rules out "~" and all non-ASCII text; an empty value passes.
bool AttributeValueOk(std::string_view value) {
  for (unsigned char c : value)
    if (c < 32 || c > 125 || c == ';') return false;
  return true;
}

// Must run again after any change to values or present, because list is a finished text, not a
// view of them. The checksum covers each present code and value with its ";", but not "KCV"
// itself: for KRN 1 and SGC 123456 it is taken over "KRN1;SGC123456;".
void Seal(Key& key) {
  std::string attributes;
  for (size_t i = 0; i < kAttributeCodes.size(); ++i) {
    if (!key.present[i]) continue;
    attributes += kAttributeCodes[i];
    attributes += key.values[i];
    attributes += ';';
  }
  key.list = attributes + "KCV" + crc16::ChecksumText(attributes) + ";END";
  key.reply.clear();
}

std::string_view StateWord(SlotState state) {
  switch (state) {
    case SlotState::Pending: return "PENDING";
    case SlotState::Loading: return "LOADING";
    case SlotState::Active: return "ACTIVE";
  }
  return "PENDING";
}

// The index holds positions, not pointers, so it survives growth of slots but not erasing or
// reordering them.
Slot* State::FindSlot(std::string_view id) {
  auto it = slot_index.find(id);
  return it == slot_index.end() ? nullptr : &slots[it->second];
}

// An empty place in the vector does not prove the key is absent: its number may have been over the
// limit when it was added, so the map has the last word.
const Key* State::FindKey(int32_t number) const {
  const std::vector<const Key*>& dense = key_index.by_number;
  if (number >= 0 && static_cast<size_t>(number) < dense.size() && dense[static_cast<size_t>(number)])
    return dense[static_cast<size_t>(number)];
  auto it = keys.find(number);
  return it == keys.end() ? nullptr : &it->second;
}

// A number already present keeps its old key, and that one is returned; callers that must refuse
// duplicates check first, as ReadKey does.
Key& State::AddKey(Key key) {
  const int32_t number = key.number;
  Key& added = keys.emplace(number, std::move(key)).first->second;
  // Only numbers near the count of keys go into the vector, so that a few
  // scattered large numbers cannot make it huge; the map finds the others.
  std::vector<const Key*>& dense = key_index.by_number;
  // Counted with the new key included: for the first key the limit is 2 * 1 + 1024 = 1026, so
  // number 1025 is indexed and 1026 is found through the map alone.
  const size_t limit = 2 * keys.size() + 1024;
  if (number >= 0 && static_cast<size_t>(number) < limit) {
    if (static_cast<size_t>(number) >= dense.size()) dense.resize(static_cast<size_t>(number) + 1);
    dense[static_cast<size_t>(number)] = &added;
  }
  return added;
}

void State::RemoveKey(int32_t number) {
  // The index points into the map's nodes: its entry goes before the node does.
  std::vector<const Key*>& dense = key_index.by_number;
  if (number >= 0 && static_cast<size_t>(number) < dense.size()) dense[static_cast<size_t>(number)] = nullptr;
  keys.erase(number);
}

Slot& State::AddSlot(Slot slot) {
  // The size before push_back is the new slot's position, and the id must be read before the slot
  // is moved from. A duplicate id would leave the index on the older slot, so callers check
  // FindSlot first.
  slot_index.emplace(slot.id, slots.size());
  slots.push_back(std::move(slot));
  return slots.back();
}

int32_t State::NextKeyNumber() const {
  // The map is ordered, so its last key has the highest number: keys 3 and 40 give 41, and a
  // staged key 50 raises that to 51.
  int32_t next = keys.empty() ? 1 : keys.rbegin()->first + 1;
  // Keys staged in a loading slot already own their numbers.
  for (const Slot& slot : slots)
    for (const Key& key : slot.staged) next = std::max(next, key.number + 1);
  return next;
}

namespace {

// The text of a TOML scalar as it goes into an attribute list; nothing for a
// value that is no text or number.
std::optional<std::string> ScalarText(const toml::node& node) {
  // The exact lookups convert nothing, so booleans, dates, arrays and tables fall through to
  // nullopt. TOML integers cannot have leading zeros, so a value such as "04" must be quoted in
  // the file.
  if (auto s = node.value_exact<std::string>()) return *s;
  if (auto i = node.value_exact<int64_t>()) return std::to_string(*i);
  if (auto d = node.value_exact<double>()) {
    char buf[64];
    // Keeps six significant digits: 0.5 stays "0.5", but 1234567.0 becomes "1.23457e+06".
    std::snprintf(buf, sizeof buf, "%g", *d);
    return buf;
  }
  return std::nullopt;
}

std::pair<SlotState, base::Error> ParseStateWord(std::string_view word) {
  if (word == "PENDING") return {SlotState::Pending, {}};
  if (word == "LOADING") return {SlotState::Loading, {}};
  if (word == "ACTIVE") return {SlotState::Active, {}};
  return {SlotState::Pending, base::Error::New("state must be PENDING, LOADING or ACTIVE")};
}

// True when `id` can travel as a "P" field: printable, no "~".
bool PrintableId(std::string_view id) {
  for (unsigned char c : id)
    if (c < 32 || c > 125) return false;
  // Unlike an attribute value, an id may not be empty. A ";" passes here; ReadSlot refuses it for
  // slot ids itself.
  return !id.empty();
}

base::Error ReadKey(const toml::table& table, State& state, Slot& slot, const std::string& where) {
  Key key;
  auto number = table["number"].value_exact<int64_t>();
  // The range is checked on 64 bits, before the cast below could cut a large number down to a
  // wrong one.
  if (!number || *number < 0 || *number > INT32_MAX)
    return base::Error::New(where + ": key needs a \"number\" from 0 to 2147483647");
  key.number = static_cast<int32_t>(*number);
  std::string at = where + ": key " + std::to_string(key.number);
  // Each value lands at its code's index, so the order of entries in the file does not affect the
  // sealed list.
  for (const auto& [name, node] : table) {
    std::string_view code = name.str();
    if (code == "number") continue;
    int index = AttributeIndex(code);
    if (index < 0) return base::Error::New(at + ": unknown attribute \"" + std::string(code) + "\"");
    std::optional<std::string> text = ScalarText(node);
    if (!text || !AttributeValueOk(*text))
      return base::Error::New(at + ": attribute " + std::string(code) +
                              " must be a text or number of characters from space to \"}\" without \";\"");
    key.values[index] = std::move(*text);
    key.present[index] = true;
  }
  // Looks across all slots read so far. It must come before the two additions below, as AddKey
  // would keep the older key and this slot would list a number that is not its own.
  if (state.keys.count(key.number)) return base::Error::New(at + ": key number used twice");
  Seal(key);
  slot.keys.push_back(key.number);
  state.AddKey(std::move(key));
  return {};
}

base::Error ReadSlot(const toml::table& table, State& state, size_t position, const std::string& path) {
  // Messages name the slot by its place, counted from 1, until its id is known.
  std::string where = path + ": slot " + std::to_string(position + 1);
  Slot slot;
  auto id = table["id"].value_exact<std::string>();
  if (!id || !PrintableId(*id) || id->find(';') != std::string::npos)
    return base::Error::New(where + ": \"id\" must be a non-empty text of characters from space to \"}\"");
  slot.id = *id;
  where = path + ": slot " + slot.id;
  if (state.FindSlot(slot.id)) return base::Error::New(where + ": slot id used twice");
  if (auto word = table["state"].value_exact<std::string>()) {
    auto [parsed, err] = ParseStateWord(*word);
    if (err) return base::Error::Wrap(where + ": ", err);
    slot.state = parsed;
  }
  if (auto kmc = table["kmc"].value_exact<std::string>()) {
    if (!PrintableId(*kmc)) return base::Error::New(where + ": \"kmc\" must be printable text");
    slot.kmc = *kmc;
  }
  if (const toml::node* keys = table.get("key")) {
    const toml::array* list = keys->as_array();
    if (!list) return base::Error::New(where + ": \"key\" must be an array of tables ([[slot.key]])");
    for (const toml::node& element : *list) {
      const toml::table* key = element.as_table();
      if (!key) return base::Error::New(where + ": every key must be a table");
      // Keys enter the state before their slot does, so an error midway leaves keys without a
      // slot; LoadState then discards the whole state.
      if (auto err = ReadKey(*key, state, slot, where)) return err;
    }
  }
  state.AddSlot(std::move(slot));
  return {};
}

}  // namespace

std::pair<State, base::Error> LoadState(const std::string& path) {
  auto [content, read_err] = base::ReadFile(path);
  if (read_err) return {{}, base::Error::New("cannot read key file " + path)};
  // Read as the programs read their settings: keys too deep for the parser's
  // stack refused first, then around the parser's flaw with some non-ASCII text.
  if (auto too_deep = env::ScanToml(content).too_deep) {
    return {{},
            base::Error::New(path + ": keys nested deeper than " + std::to_string(env::kMaxKeyDepth) +
                             " levels (line " + std::to_string(too_deep->line) + ")")};
  }
  auto [doc, err] = env::ParseTomlSafely(content, path);
  if (err) {
    std::string what = err->message;
    // Line breaks in the parser's message become spaces, so the error stays on one line.
    for (char& c : what)
      if (c == '\n' || c == '\r') c = ' ';
    return {{}, base::Error::New(path + ": " + what + " (line " + std::to_string(err->line) + ")")};
  }
  State state;
  if (const toml::node* slots = doc.get("slot")) {
    const toml::array* list = slots->as_array();
    if (!list) return {{}, base::Error::New(path + ": \"slot\" must be an array of tables ([[slot]])")};
    for (size_t i = 0; i < list->size(); ++i) {
      const toml::table* table = (*list)[i].as_table();
      if (!table) return {{}, base::Error::New(path + ": every slot must be a table")};
      if (auto err = ReadSlot(*table, state, i, path)) return {{}, err};
    }
  }
  // Refuses any other top-level entry, so a misspelt "slot" is reported rather than read as a file
  // without slots.
  for (const auto& [name, node] : doc)
    if (name.str() != "slot")
      return {{}, base::Error::New(path + ": unknown entry \"" + std::string(name.str()) + "\"")};
  // Moving the map keeps its nodes in place, so the pointers in key_index stay valid.
  return {std::move(state), base::Error()};
}

// Adds `count` keys in new slots of up to 100, numbered on from the highest number in use: 250
// keys make slots of 100, 100 and 50.
void Synthesise(State& state, int count) {
  constexpr int kPerSlot = 100;
  int32_t number = state.NextKeyNumber();
  Slot* slot = nullptr;
  // Starts as full, so the first key opens a slot and a count of 0 adds none.
  int in_slot = kPerSlot;
  int serial = 0;
  for (int i = 0; i < count; ++i, ++number) {
    if (in_slot == kPerSlot) {
      std::string id;
      // Skips ids that the key file has already taken.
      do id = "syn" + std::to_string(++serial);
      while (state.FindSlot(id));
      Slot fresh;
      fresh.id = id;
      fresh.kmc = "KMC-SYN" + std::to_string(serial);
      slot = &state.AddSlot(std::move(fresh));
      in_slot = 0;
    }
    Key key;
    key.number = number;
    bool modern = i % 2 == 0;
    // Same positional order as kAttributeCodes. For i = 250, an even and so modern key, KRN is 1 +
    // 7 = 8, KTC is 1 + 1 = 2 and SGC is 100000 + 2 = 100002.
    const std::string values[11] = {modern ? "20140101T000000Z" : "19930101T000000Z",  // ACT
                                    modern ? "20140101T000000Z" : "19930101T000000Z",  // BDT
                                    "0",                                               // CLM
                                    modern ? "04" : "02",                              // DKG
                                    "20450101T000000Z",                                // IUT
                                    "255",                                             // KEN
                                    std::to_string(1 + i % 9),                         // KRN
                                    slot->kmc,                                         // KSL
                                    std::to_string(1 + i % 3),                         // KTC
                                    std::to_string(100000 + (i / kPerSlot) % 900000),  // SGC
                                    "0"};                                              // ULM
    for (int a = 0; a < 11; ++a) {
      key.values[a] = values[a];
      key.present[a] = true;
    }
    Seal(key);
    slot->keys.push_back(number);
    state.AddKey(std::move(key));
    ++in_slot;
  }
}

}  // namespace sim
