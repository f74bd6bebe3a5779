#pragma once
// The owed mark of a serial line. The module answers every command with one
// reply, in order, and nothing in a reply says which run it is for: a run that
// dies (SIGKILL, a kill of its session or of every process of its name, a
// second Ctrl-C) while the module still owes it a reply leaves that reply to
// whoever takes the line next, however late it comes. So the knowledge "a reply
// is owed" is kept where no death can take it: in a small file beside the
// device's lock (sts6/mark_path.h), mapped into memory, so that marking a
// command costs no system call. The mark says which commands (by their two
// letters) are owed a reply, and whether the last command's write was cut off.
//
// A run that finds a mark after taking the lock puts the line back in step
// before its first command (PutBackInStep): a lone carriage return ends a cut
// half line; then one read-only query whose letters are not among the owed
// ones, read on until the reply that names those letters. Modules answer in
// order, so once that reply is in, everything owed has been read or will
// never come. Only then is the mark cleared.

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace sts6 {

// The program's side of the mark, part of the link state (sts6/link.h).
struct Mark {
  std::atomic<uint32_t>* word = nullptr;  // in the mapped file: the bits below
  std::string path;
};

// Bits of the mark word: bit i for the command with letters kCommandCodes[i],
// one for a command of no known letters, and one while a write is unfinished.
inline constexpr uint32_t kOwedOther = 1u << 7;
inline constexpr uint32_t kWriteCut = 1u << 8;

// Opens (or makes) the mark of the locked serial device `device` and maps it.
// Fatal when it cannot be kept: a serial run without it could not vouch for
// the line. A mark that is a link, not a plain file, or another user's is
// refused with one line.
void OpenMark(int device);

// Before a command's first byte goes out: its letters owed, its write unfinished.
void MarkSending(std::string_view command);
// Once the whole command is written.
void MarkSent();
// Once a whole reply that answers the command is read: nothing is owed.
void MarkAnswered();
// The mark word; 0 without a mark (a network link).
uint32_t Owed();

// At the end of a run, with the lock still held: a mark that owes nothing is
// removed, so no file is left behind for the next user of the line.
void RemoveClearMark();

// Puts the line back in step when the mark owes anything (see above); a run
// that cannot do so safely ends with one line, having sent nothing.
void PutBackInStep();

}  // namespace sts6
