#include "sts6/mark.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/error.h"
#include "base/log.h"
#include "base/quote.h"
#include "env/env.h"
#include "sts6/command_codes.h"
#include "sts6/link.h"
#include "sts6/mark_path.h"
#include "sts6/sts6.h"

namespace sts6 {

namespace {

// The file: a tag that says it is a mark of this layout, then the word.
struct MarkFile {
  char tag[8];
  std::atomic<uint32_t> word;
  uint32_t unused;
};
constexpr char kTag[8] = {'m', 'e', 'r', 'i', 'k', ' ', '1', '\n'};
static_assert(sizeof(MarkFile) == 16 && std::atomic<uint32_t>::is_always_lock_free);

Mark& TheMark() { return TheLink().mark; }

uint32_t Bit(int code) { return code < 0 ? kOwedOther : 1u << code; }

[[noreturn]] void CantKeep(const std::string& why) {
  base::Fatal("can't keep the line's owed mark " + TheMark().path + ": " + why);
}

// The read-only queries that can put a line back in step, cheapest first: a
// wrong parameter changes nothing either, and a reply names its command's
// letters whatever its status.
struct Resync {
  int code;
  std::string_view command;
};
constexpr Resync kResyncs[] = {{0, "SM?GL"}, {2, "SM?GAN0~"}, {1, "SM?KQP~"}};

// "SM?KC", "SM?GL and SM?KC", "SM?GL, SM?GA and SM?KC": the commands owed.
std::string OwedCommands(uint32_t owed) {
  std::vector<std::string> names;
  for (size_t i = 0; i < kCommandCodes.size(); ++i)
    if (owed & Bit(static_cast<int>(i))) names.push_back("SM?" + std::string(kCommandCodes[i]));
  if (owed & kOwedOther) names.push_back("another command");
  std::string text;
  for (size_t i = 0; i < names.size(); ++i) text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
  return text;
}

// A discarded reply as the log shows it: escaped, and cut short when long.
std::string Shown(std::string_view text) {
  constexpr size_t kShown = 200;
  if (text.size() <= kShown) return base::Quote(text);
  return base::Quote(text.substr(0, kShown)) + "... (" + std::to_string(text.size()) + " bytes)";
}

// Whether `text` is, or ends in, a reply naming the letters kCommandCodes[code]:
// the tail of a reply that lost its carriage return may stand in front of it.
bool EndsInAnswer(std::string_view text, int code) {
  for (size_t at = text.size(); (at = text.rfind("SM", at)) != std::string_view::npos; --at) {
    if (CodeIndex(text.substr(at)) == code) return true;
    if (at == 0) break;
  }
  return false;
}

// A mark found in place must be this user's plain file with one name. One of
// another size is not a mark of this layout: taken as owing the worst (a cut
// half line), so the line is put back in step.
void CheckOwnMark(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) CantKeep(base::ErrnoText(errno));
  if (!S_ISREG(st.st_mode)) CantKeep("it is not a plain file");
  if (st.st_uid != ::geteuid())
    CantKeep("it belongs to user " + std::to_string(st.st_uid) + ", not to this user (" + std::to_string(::geteuid()) +
             "); a run of that user must take the line first");
  if (st.st_nlink != 1) CantKeep("it has more than one name");
  if (st.st_size == sizeof(MarkFile)) return;
  MarkFile unknown{};
  std::memcpy(unknown.tag, kTag, sizeof kTag);
  unknown.word.store(kWriteCut);
  if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, &unknown, sizeof unknown, 0) != static_cast<ssize_t>(sizeof unknown))
    CantKeep(base::ErrnoText(errno));
}

}  // namespace

void OpenMark(int device) {
  Mark& mark = TheMark();
  struct stat line {};
  if (::fstat(device, &line) != 0) base::Fatal("con't lock device " + base::ErrnoText(errno) + "\n");
  mark.path = MarkPath(line.st_rdev);
  // /run/lock is writable by everyone: the name may have been planted. A mark
  // made here and now is this user's plain file; one that was there already is
  // used only when it is this user's plain file, reached without a link.
  MarkFile fresh{};
  std::memcpy(fresh.tag, kTag, sizeof kTag);
  int fd = ::open(mark.path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd >= 0) {
    if (::pwrite(fd, &fresh, sizeof fresh, 0) != static_cast<ssize_t>(sizeof fresh)) CantKeep(base::ErrnoText(errno));
  } else if (errno == EEXIST) {
    fd = ::open(mark.path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == ELOOP) CantKeep("it is a symbolic link");
    if (fd < 0) CantKeep(base::ErrnoText(errno));
    CheckOwnMark(fd);
  } else {
    CantKeep(base::ErrnoText(errno));
  }
  void* page = ::mmap(nullptr, sizeof(MarkFile), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (page == MAP_FAILED) CantKeep(base::ErrnoText(errno));
  ::close(fd);
  auto* file = static_cast<MarkFile*>(page);
  if (std::memcmp(file->tag, kTag, sizeof kTag) != 0) {
    file->word.store(kWriteCut);
    std::memcpy(file->tag, kTag, sizeof kTag);
  }
  mark.word = &file->word;
}

void MarkSending(std::string_view command) {
  if (auto* word = TheMark().word) word->fetch_or(Bit(CodeIndex(command)) | kWriteCut, std::memory_order_release);
}

void MarkSent() {
  if (auto* word = TheMark().word) word->fetch_and(~kWriteCut, std::memory_order_release);
}

void MarkAnswered() {
  if (auto* word = TheMark().word) word->store(0, std::memory_order_release);
}

uint32_t Owed() {
  auto* word = TheMark().word;
  return word ? word->load(std::memory_order_acquire) : 0;
}

void RemoveClearMark() {
  if (TheMark().word && Owed() == 0) ::unlink(TheMark().path.c_str());
}

void PutBackInStep() {
  const uint32_t owed = Owed();
  if (owed == 0) return;
  const Resync* resync = nullptr;
  for (const Resync& r : kResyncs) {
    if (!(owed & Bit(r.code))) {
      resync = &r;
      break;
    }
  }
  const uint32_t commands = owed & ~kWriteCut;
  const std::string what = commands == 0                      ? "a reply to a command not known"
                           : (commands & (commands - 1)) == 0 ? "a reply to " + OwedCommands(commands)
                                                              : "replies to " + OwedCommands(commands);
  if (!resync) {
    // Each of these commands may still be answered under its letters: no reply could be told for this run's own.
    base::Fatal("can't put the module's line back in step: runs that died are owed " + what +
                ", every read-only command; power the module off and on, then remove " + TheMark().path);
  }
  const std::string_view letters = resync->command.substr(0, 5);
  base::Log("an earlier run left the module's line owing " + what +
            ((owed & kWriteCut) ? ", its last command cut off in the middle: ending that line, then reading on"
                                : ": reading on") +
            " until the answer to " + std::string(letters) + " before the first command");
  Link& link = TheLink();
  link.resyncing = true;
  if (owed & kWriteCut) {
    // The half line ends here; the module answers it (or not) like any line.
    link.writer.Write({&kLineEnd, 1});
    if (link.writer.Flush()) MarkSent();
  }
  devSend(resync->command);
  for (;;) {
    const base::Error err = readLine(link.reader, link.line);
    const std::string_view text = link.line;
    if (env::STSDebug) base::Log("RECV " + Printable(text) + "\n");
    if (err && text.size() < kMaxPayload)
      base::Fatal("recv error " + err.Text() + " while putting the module's line back in step");
    if (!err && EndsInAnswer(text, resync->code)) break;
    const int code = err ? -1 : CodeIndex(text);
    if (code >= 0) TheMark().word->fetch_and(~Bit(code), std::memory_order_release);  // each is owed once
    base::Log("discarded a reply owed to an earlier run: " + Shown(text));
  }
  MarkAnswered();
  link.resyncing = false;
}

}  // namespace sts6
