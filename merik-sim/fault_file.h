#pragma once
// Fault options read from a file before each command (--faults-from), so that
// one long-lived simulator plays a different fault for each client run: the
// driver replaces the file between runs, and command numbers count again from 1.

#include <sys/types.h>

#include <ctime>
#include <string>

#include "merik-sim/options.h"

namespace sim {

class FaultFile {
 public:
  FaultFile(std::string path, Transport transport) : path_(std::move(path)), transport_(transport) {}

  // The faults that apply to the next command; `number` receives that
  // command's number, counted from 1 since the file was last replaced. A
  // missing file means no faults; one that does not parse is logged and
  // means no faults.
  const Faults& Next(int& number);

  // The faults that will apply to the command now arriving, and its number,
  // without counting it.
  const Faults& Upcoming(int& number);

 private:
  std::string path_;
  // Reads the file again when it was replaced (command numbers then start over).
  void Refresh();

  Transport transport_;
  Faults faults_;
  int count_ = 0;
  // What the file was when last read: replacing it changes its inode or time.
  bool present_ = false;
  ino_t inode_ = 0;
  timespec modified_{};
  off_t size_ = 0;
};

}  // namespace sim
