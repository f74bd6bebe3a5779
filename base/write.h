#pragma once
// Writing whole texts to a file descriptor.

#include <string_view>

#include "base/error.h"

namespace base {

// Writes all of `text` to `fd`, retrying after interrupts and partial writes
// and waiting while a non-blocking descriptor is full; the system's reason
// when that fails. With `give_up`, an interrupted write first asks it whether
// to stop ("interrupted"): a signal can then end a write that a peer holds up.
Error WriteAll(int fd, std::string_view text, bool (*give_up)() = nullptr);

}  // namespace base
