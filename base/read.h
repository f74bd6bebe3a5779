#pragma once
// Reading whole files.

#include <cstddef>
#include <limits>
#include <string>
#include <utility>

#include "base/error.h"

namespace base {

// The whole content of the file at `path`; or an error "open PATH: <reason>"
// or "read PATH: <reason>", whose cause is the system's reason alone (a
// directory cannot be read). With `writable` the file is opened for reading
// and writing, so that a file the user may not write is refused; it is never
// written. A file larger than `limit` bytes (/dev/zero, a wrong path to a large
// file) is refused with "read PATH: file is larger than LIMIT bytes" rather
// than read into memory without end.
std::pair<std::string, Error> ReadFile(const std::string& path, bool writable = false,
                                       size_t limit = std::numeric_limits<size_t>::max());

}  // namespace base
