#pragma once
// Vending keys: reading one key's attribute list from the module, walking all
// slots for all keys, and the process-wide key list the listing tool prints.

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/key.h"
#include "base/error.h"
#include "sts6/sts6.h"

namespace cmd {

// A list of keys as the table prints them. The whole list must be read before
// anything is printed (a failure part-way prints no table), so it grows with
// the module's keys: a deque grows in small blocks and never copies what it
// holds, so memory stays at about the size of the rows themselves.
using KeyList = std::deque<api::KeyRow>;

// The key list: empty until Init fills it once, read-only afterwards. In
// reading order: slots as "SM?GL" lists them, keys as each "SM?KQ" lists them.
extern KeyList Keys;

// Fills Keys: from the simulator key file when the simulator_init setting
// names one (the module is not asked), otherwise from the module. When the
// module cannot be read, writes "panic: <error>" to standard error and ends
// the process with status 2.
void Init();

// One key's record from its attribute list ("SM?GA" with the key number).
std::pair<api::Key, base::Error> ReadKey(int32_t key);

// Appends the rows of one slot's keys to `keys`, in the slot's order; the
// first failure ends the walk and is returned (the caller drops the list).
base::Error readKeys(const std::string& slotKey, KeyList& keys);

// The rows of all slots' keys, in slot order; the first failure ends the walk.
std::pair<KeyList, base::Error> readAllKeys();

// Which attributes a reply is read for: all of them, or the fields the key
// table prints (api::KeyRow); the others then keep their zero values.
enum class Wanted { all, printed };

// Reads a successful "SM?GA" reply into the record of key `key`. Body field 1
// holds the ";"-separated attribute list; a reply without it, or a list
// without ";", is an error.
std::pair<api::Key, base::Error> parseKey(int32_t key, const sts6::ReplyView& reply, Wanted wanted = Wanted::all);
std::pair<api::Key, base::Error> parseKey(int32_t key, const sts6::Response& reply);

// Sets the fields named by the attributes of `list` (the attribute list
// without its type letter): every element but the last two is a three-letter
// code followed by its value. Unknown codes and elements shorter than a code
// are skipped; values that do not read leave their field's fallback.
void applyAttributes(std::string_view list, api::Key& key, Wanted wanted = Wanted::all);

}  // namespace cmd
