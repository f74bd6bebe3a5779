#pragma once
// The simulator key file: an INI-like text file describing vending keys, one
// section per key, listed instead of the module's keys when the
// simulator_init setting names it.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/key.h"
#include "base/error.h"

namespace cmd {

// The largest simulator key file read: a dozen short lines per key, and a
// module holds tens of keys.
inline constexpr size_t kMaxKeyFile = size_t{16} * 1024 * 1024;

// The records of the simulator key file at `path`, in file order. A file that
// cannot be opened for reading and writing or is larger than kMaxKeyFile, and
// a line that cannot belong to the layout, end the process through the fatal
// log (status 1).
std::vector<api::Key> simulatorInit(const std::string& path);

// The records of a simulator key file's text, or an error naming the first
// line that cannot belong to the layout.
std::pair<std::vector<api::Key>, base::Error> parseKeyFile(std::string_view text);

}  // namespace cmd
