#pragma once
// Feeding a key-load response file into the module. The first line reserves a
// key slot ("SM?KR"); each later line loads one key into it ("SM?KL"), except
// comment lines (first character "#") and empty lines; at the end the slot is
// finished ("SM?KF"). The module is paced with 30 ms pauses between commands.

#include <chrono>
#include <string>

#include "base/error.h"

namespace load {

// The pause after each reservation, slot query and key load: the module needs
// it between the commands of a key load.
inline constexpr std::chrono::milliseconds kPace{30};

// Makes a stop signal that ends the run before loadKeys has reserved a slot
// (while the program waits for the serial lock, sets the line up or connects)
// say so: "no slot reserved, nothing loaded". Call it before connecting.
void ReportNothingLoadedOnStop();

// Loads the response file `file` into the module over the open link. Returns
// the first failure as one line, for example "error 30 key P...: sts6: ...";
// after a failure no further command is sent and the slot is not finished.
// With the sts_debug setting, the slot's state is asked for and logged before
// each key.
base::Error loadKeys(const std::string& file);

}  // namespace load
