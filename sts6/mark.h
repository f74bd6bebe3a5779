#pragma once
// The owed mark of a serial line. The module answers every command with one
// reply, in order, and nothing in a reply says which run it is for: a run that
// dies (SIGKILL, a kill of its session or of every process of its name, a
// second Ctrl-C) while the module still owes it a reply leaves that reply to
// whoever takes the line next, however late it comes. So the knowledge "a reply
// is owed" is kept where no death can take it: in a small file beside the
// others of its kind (sts6/mark_path.h), mapped into memory, so that marking a
// command costs no system call. The mark counts, for each command (by its two
// letters), the replies owed, and says whether the last command's write was
// cut off.
//
// Every user who may open the line (root, the device's group, a service's
// dynamic user in that group) reads and writes the same mark: the directory
// only they can write, the file of the device's group, mode 0660. A file no
// such user could have made is never taken for a mark.
//
// A run that finds a mark after taking the lock puts the line back in step
// before its first command (PutBackInStep): a lone carriage return ends a cut
// half line; then one read-only query of the letters least owed, read on until
// its own reply: the reply that starts where a reply starts and names those
// letters, after as many as were owed of them. Modules answer in order, so once
// that reply is in, everything owed has been read or will never come. Only
// then is the mark cleared.

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace sts6 {

// The program's side of the mark, part of the link state (sts6/link.h).
struct Mark {
  std::atomic<uint64_t>* counts = nullptr;  // in the mapped file: a byte of replies owed per command
  std::atomic<uint32_t>* flags = nullptr;   // in the mapped file: kWriteCut and the cut command
  std::string path;
};

// Byte i of the counts: replies owed to the command with letters
// kCommandCodes[i]; byte kOtherCount for commands of no known letters.
inline constexpr int kOtherCount = 7;
// Flags: a write is unfinished; bits 8 to 15 hold the index of its command
// plus one (0: a command of no known letters).
inline constexpr uint32_t kWriteCut = 1u;

// The replies owed, as the mark holds them.
struct Owing {
  uint8_t count[8] = {};
  bool cut = false;   // the last command's write was cut off
  int cut_code = -1;  // its index in kCommandCodes, or -1

  bool Nothing() const;
};

// Opens (or makes) the mark of the locked serial device `device` and maps it.
// Fatal, with one line and nothing sent, when it cannot be kept: a serial run
// without it could not vouch for the line.
void OpenMark(int device);

// Before a command's first byte goes out: one more reply owed, its write unfinished.
void MarkSending(std::string_view command);
// Once the whole command is written.
void MarkSent();
// Once a whole reply that answers the command is read: nothing is owed.
void MarkAnswered();
// What the mark holds; nothing without a mark (a network link).
Owing Owed();

// At the end of a run, with the lock still held: a mark that owes nothing is
// removed, so no file is left behind for the next user of the line.
void RemoveClearMark();

// Puts the line back in step when the mark owes anything (see above).
void PutBackInStep();

}  // namespace sts6
