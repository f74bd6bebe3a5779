#pragma once
// Writing whole texts to a file descriptor.

#include <string_view>

#include "base/error.h"

namespace base {

// Writes all of `text` to `fd`, retrying after interrupts and partial writes;
// the system's reason when that fails.
Error WriteAll(int fd, std::string_view text);

}  // namespace base
