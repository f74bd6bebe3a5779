#pragma once
// The one logger: every line goes to standard error as
// "YYYY/MM/DD HH:MM:SS message\n" in local time.

#include <string_view>

namespace base {

// Writes one log entry; adds the final newline only when the message lacks it.
// A failed write is ignored: logging never stops a run (nobody would hear of it).
void Log(std::string_view message);

// Logs the message and ends the process with status 1. Nothing is closed first:
// the operating system releases the module's lock and channel.
[[noreturn]] void Fatal(std::string_view message);

}  // namespace base
