/*
 * Formats the whole state in memory, writes it to a ".new" file beside the target and renames that
 * over it. The serving loop does this at start and after commands that may change slots.
 */
#include "merik-sim/slots_record.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/log.h"
#include "base/write.h"

namespace sim {

std::string SlotsRecord(const State& state) {
  std::string out;
  for (const Slot& slot : state.slots) {
    out += "slot " + slot.id + " " + std::string(StateWord(slot.state)) + " " + slot.kmc + " reserved " +
           std::to_string(slot.reservations) + " accepted " + std::to_string(slot.accepted) + " finished " +
           std::to_string(slot.finishes) + "\n";
    for (int32_t number : slot.keys) {
      // A number with no key in the state still gets its line, with an empty list.
      const Key* key = state.FindKey(number);
      out += "key " + std::to_string(number) + " " + (key ? key->list : std::string()) + "\n";
    }
  }
  return out;
}

base::Error WriteSlotsRecord(const std::string& path, const State& state) {
  std::string staging = path + ".new";
  int fd = ::open(staging.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return base::Error::New("cannot write slots record " + staging + ": " + base::ErrnoText(errno));
  bool written = !base::WriteAll(fd, SlotsRecord(state));
  // Closes even after a failed write; close can itself report a write error, so it must precede
  // the rename.
  if (::close(fd) != 0) written = false;
  if (!written || ::rename(staging.c_str(), path.c_str()) != 0)
    return base::Error::New("cannot write slots record " + path + ": " + base::ErrnoText(errno));
  return {};
}

}  // namespace sim
