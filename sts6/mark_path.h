#pragma once
// Where a serial line's owed mark lives (sts6/mark.h): a small file under
// /run/lock named after the line's device number. /run/lock is a memory file
// system emptied at every boot, when the module's own state (the replies it
// still had to send) is gone too. The simulator and the test peer share the
// name: a line they have just made owes nothing, so they remove its mark.

#include <sys/sysmacros.h>
#include <sys/types.h>

#include <string>

namespace sts6 {

inline std::string MarkPath(dev_t line) {
  return "/run/lock/merik-" + std::to_string(major(line)) + "-" + std::to_string(minor(line)) + ".owed";
}

}  // namespace sts6
