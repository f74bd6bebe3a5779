/*
 * Hands out the faults and number for a command, and parses the file again when its stat data
 * changed. Both public calls refresh first, so a replaced file restarts the count before a number
 * is given. The reference they return is to a member that a later refresh may overwrite.
 */
#include "merik-sim/fault_file.h"

#include <sys/stat.h>

#include "base/log.h"
#include "base/quote.h"
#include "base/read.h"

namespace sim {

namespace {

// Far more than any line of fault options.
constexpr size_t kMaxFaultFile = 4096;

}  // namespace

const Faults& FaultFile::Next(int& number) {
  Refresh();
  number = ++count_;
  return faults_;
}

const Faults& FaultFile::Upcoming(int& number) {
  Refresh();
  // With count_ at 2 this gives 3, and Next then also gives 3 unless the file changes in between.
  number = count_ + 1;
  return faults_;
}

void FaultFile::Refresh() {
  struct stat st {};
  bool present = ::stat(path_.c_str(), &st) == 0;
  bool changed = present != present_ || (present && (st.st_ino != inode_ || st.st_mtim.tv_sec != modified_.tv_sec ||
                                                     st.st_mtim.tv_nsec != modified_.tv_nsec || st.st_size != size_));
  if (changed) {
    // Recorded before the read, so a file that fails is logged once per change, not once per
    // command.
    present_ = present;
    inode_ = st.st_ino;
    modified_ = st.st_mtim;
    size_ = st.st_size;
    count_ = 0;
    // Cleared first, so a file that fails to read or parse does not leave the previous faults in
    // force.
    faults_ = Faults();
    if (present && !S_ISREG(st.st_mode)) {
      // Opening a FIFO would wait for a writer, and the simulator with it.
      base::Log("merik-sim: faults file " + base::Quote(path_) + ": not a regular file; no faults played");
    } else if (present) {
      auto [text, read_err] = base::ReadFile(path_, false, kMaxFaultFile);
      base::Error err = read_err;
      if (!err) {
        auto [faults, parse_err] = ParseFaults(text, transport_);
        if (!parse_err) faults_ = faults;
        err = parse_err;
      }
      if (err) base::Log("merik-sim: faults file " + base::Quote(path_) + ": " + err.Text() + "; no faults played");
    }
  }
}

}  // namespace sim
