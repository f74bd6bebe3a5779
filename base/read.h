#pragma once
// Reading whole files.

#include <string>
#include <utility>

#include "base/error.h"

namespace base {

// The whole content of the file at `path`; or an error "open PATH: <reason>"
// or "read PATH: <reason>", whose cause is the system's reason alone (a
// directory cannot be read). With `writable` the file is opened for reading
// and writing, so that a file the user may not write is refused; it is never
// written.
std::pair<std::string, Error> ReadFile(const std::string& path, bool writable = false);

}  // namespace base
