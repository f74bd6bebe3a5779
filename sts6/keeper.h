#pragma once
// The keeper of a serial line. The lock on the module's device belongs to the
// open file description, so a run that dies (SIGKILL, SIGQUIT, an out-of-memory
// kill, a second Ctrl-C) would release it at once, while a slow module may still
// owe that run a reply: the next run would take the lock, find nothing to flush,
// and then read every reply one command late. A small process forked right after
// the lock is taken shares the device's open file description, so the line stays
// locked while it lives. It waits for the program to end, however it ends; if a
// reply was owed then, it reads and drops that reply (bounded) and only then lets
// the line go. The program marks what is owed in a shared page, which costs no
// system call per command.

#include <atomic>
#include <chrono>

namespace sts6 {

// The program's side of its keeper, part of the link state (sts6/link.h).
struct Keeper {
  std::atomic<int>* owed = nullptr;  // in the page shared with the keeper: 1 while a reply is owed
  int wake = -1;                     // the program's end of a stream pair: the keeper wakes when it closes
  int pid = -1;
};

// The longest the keeper waits for a dead run's reply, and the longest a query
// waits for its own reply after it discarded a reply to another command.
inline constexpr std::chrono::seconds kOwedReplyWait{10};

// Forks the keeper of the locked serial device `device`. Fatal when the system
// cannot start a process (the line would otherwise be unguarded).
void StartKeeper(int device);

// Marks in the shared page whether the module owes this run a reply: set before
// a command is written, cleared once its whole reply is read. A plain store.
void MarkReplyOwed(bool owed);

// At the end of a normal run, after the device is unlocked and closed: lets the
// keeper go (it leaves at once, nothing being owed) and reaps it, so nothing
// outlives the run or holds any of its standard streams. Harmless without a keeper.
void StopKeeper();

}  // namespace sts6
