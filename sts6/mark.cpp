#include "sts6/mark.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <vector>

#include "base/error.h"
#include "base/log.h"
#include "base/quote.h"
#include "env/env.h"
#include "sts6/command_codes.h"
#include "sts6/link.h"
#include "sts6/mark_path.h"
#include "sts6/reply_starts.h"
#include "sts6/sts6.h"

namespace sts6 {

namespace {

// The file: a tag that says it is a mark of this layout, the counts, the flags.
struct MarkFile {
  char tag[8];
  std::atomic<uint64_t> counts;
  std::atomic<uint32_t> flags;
  uint32_t unused;
};
constexpr char kTag[8] = {'m', 'e', 'r', 'i', 'k', ' ', '2', '\n'};
// The layout before counts: one bit per command, bit 7 for others, bit 8 for a cut write.
constexpr char kBitsTag[8] = {'m', 'e', 'r', 'i', 'k', ' ', '1', '\n'};
static_assert(sizeof(MarkFile) == 24 && std::atomic<uint64_t>::is_always_lock_free &&
              std::atomic<uint32_t>::is_always_lock_free);

// No chain of deaths comes near this many replies owed to one command; a
// count is never carried into the next one.
constexpr uint8_t kMostOwed = 255;

Mark& TheMark() { return TheLink().mark; }

int Slot(int code) { return code < 0 ? kOtherCount : code; }

// Where the marks are kept, and whether every user of the line shares it.
struct MarkDir {
  std::string path;
  bool shared = false;
};

std::string GroupName(gid_t group) {
  const struct group* entry = ::getgrgid(group);
  return entry ? entry->gr_name : std::to_string(group);
}

// The one line for a mark directory that cannot take a mark: what failed, and
// the step that mends it. Nothing was sent.
[[noreturn]] void CantMake(const std::string& dir, int error, gid_t line_group) {
  std::string step;
  switch (error) {
    case EROFS: step = "the directory is read-only for this run; a service must name it in ReadWritePaths="; break;
    case ENOSPC:
    case EDQUOT: step = "its file system is full; free space there"; break;
    case EACCES:
    case EPERM:
      step = "this user may not write there; it must be root's directory of group " + GroupName(line_group) +
             " (the line's group), mode 2770, as the package makes it";
      break;
    case ENOENT: step = "the directory is gone; the package makes it: systemd-tmpfiles --create merik.conf"; break;
    default: step = "nothing else was tried"; break;
  }
  base::Fatal("can't keep the line's owed mark in " + dir + ": " + base::ErrnoText(error) +
              "; nothing was sent: " + step);
}

// Whether others than root and the directory's group could make entries in
// the directory. Its group need not be the line's: a file that a member of
// another group made there is not of the line's group and is never trusted
// (see Trusted).
bool WritableByOthers(const struct stat& st, uid_t owner) { return st.st_uid != owner || (st.st_mode & S_IWOTH) != 0; }

// Root makes the shared directory when the package has not: root's, of the
// line's group, set-group-ID so that every mark in it is of that group too.
void MakeSharedDir(gid_t line_group) {
  if (::mkdir(kMarkDir, 0700) != 0) return;  // the check that follows says what is wrong
  if (::chown(kMarkDir, 0, line_group) != 0 || ::chmod(kMarkDir, 02770) != 0) ::rmdir(kMarkDir);
}

// The shared directory; without it, this user's own; one line when neither will do.
MarkDir ChooseDir(gid_t line_group) {
  struct stat st {};
  if (::lstat(kMarkDir, &st) != 0 && errno == ENOENT && ::geteuid() == 0) MakeSharedDir(line_group);
  if (::lstat(kMarkDir, &st) == 0) {
    if (!S_ISDIR(st.st_mode) || WritableByOthers(st, 0))
      base::Fatal("can't keep the line's owed mark in " + std::string(kMarkDir) +
                  ": it is not root's directory, or everyone may write there; nothing was sent: it must be root's "
                  "directory of group " +
                  GroupName(line_group) + " (the line's group), mode 2770, as the package makes it");
    return {kMarkDir, true};
  }
  if (errno != ENOENT) CantMake(kMarkDir, errno, line_group);
  const std::string own = OwnMarkDir();
  if (own.empty())
    base::Fatal("can't keep the line's owed mark: " + std::string(kMarkDir) +
                " is missing and this user has no runtime directory; nothing was sent: as root, run "
                "systemd-tmpfiles --create merik.conf (the package's), or any run of root makes it");
  if (::mkdir(own.c_str(), 0700) != 0 && errno != EEXIST) CantMake(own, errno, line_group);
  struct stat parent {};
  const std::string above = own.substr(0, own.rfind('/'));
  if (::lstat(own.c_str(), &st) != 0 || ::lstat(above.c_str(), &parent) != 0 || !S_ISDIR(st.st_mode) ||
      (st.st_mode & 077) != 0 || st.st_uid != ::geteuid() || parent.st_uid != ::geteuid() ||
      (parent.st_mode & 022) != 0)
    base::Fatal("can't keep the line's owed mark in " + own +
                ": it is not this user's own directory; nothing was sent: remove it, or make " + std::string(kMarkDir) +
                " as root (systemd-tmpfiles --create merik.conf)");
  return {own, false};
}

// A mark of unknown content: taken as owing the worst, a cut half line of no
// known command, so the line is put back in step.
Owing Unknown() {
  Owing owing;
  owing.count[kOtherCount] = 1;
  owing.cut = true;
  return owing;
}

Owing Decode(uint64_t counts, uint32_t flags) {
  Owing owing;
  for (int i = 0; i < 8; ++i) owing.count[i] = static_cast<uint8_t>(counts >> (8 * i));
  owing.cut = (flags & kWriteCut) != 0;
  owing.cut_code = static_cast<int>((flags >> 8) & 0xFF) - 1;
  if (owing.cut_code >= kOtherCount) owing.cut_code = -1;
  return owing;
}

Owing Parse(const char* bytes, size_t size) {
  Owing owing;
  if (size == sizeof(MarkFile) && std::memcmp(bytes, kTag, sizeof kTag) == 0) {
    uint64_t counts = 0;
    uint32_t flags = 0;
    std::memcpy(&counts, bytes + offsetof(MarkFile, counts), sizeof counts);
    std::memcpy(&flags, bytes + offsetof(MarkFile, flags), sizeof flags);
    return Decode(counts, flags);
  }
  if (size == 16 && std::memcmp(bytes, kBitsTag, sizeof kBitsTag) == 0) {
    uint32_t bits = 0;
    std::memcpy(&bits, bytes + 8, sizeof bits);
    for (int i = 0; i < 8; ++i) owing.count[i] = (bits >> i) & 1;
    owing.cut = (bits & (1u << 8)) != 0;
    return owing;
  }
  return Unknown();
}

// Whether a file found at the mark's name can only have been made by a user of
// the line: in the shared directory root, a user of the line's group, or this
// user; in this user's own directory this user (or root).
bool Trusted(const struct stat& st, const MarkDir& dir, gid_t line_group) {
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1 || (st.st_mode & S_IWOTH) != 0) return false;
  if (st.st_uid == 0 || st.st_uid == ::geteuid()) return true;
  return dir.shared && st.st_gid == line_group;
}

// What a file found at the mark's name says is owed. One no user of the line
// could have made is said and then replaced: it owes nothing.
Owing ReadFound(const std::string& path, const MarkDir& dir, gid_t line_group) {
  struct stat st {};
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 && ::lstat(path.c_str(), &st) != 0) return {};  // none
  if (fd >= 0 && ::fstat(fd, &st) != 0) st = {};
  if (!Trusted(st, dir, line_group)) {
    if (fd >= 0) ::close(fd);
    base::Log("ignored " + path + ": no user of the line made it (user " + std::to_string(st.st_uid) + ", group " +
              std::to_string(st.st_gid) + "); a mark is made in its place");
    return {};
  }
  if (fd < 0) return Unknown();  // a mark of another user of the line that this user may not read
  char bytes[64];
  const ssize_t got = ::pread(fd, bytes, sizeof bytes, 0);
  ::close(fd);
  return got < 0 ? Unknown() : Parse(bytes, static_cast<size_t>(got));
}

// Writes a whole new mark under a name of its own, then puts it in place with
// one rename: a failure leaves what was there, never half a mark.
MarkFile* MakeMark(const MarkDir& dir, const std::string& path, const Owing& owing, gid_t line_group) {
  std::string temp = dir.path + "/.new-XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) CantMake(dir.path, errno, line_group);
  auto fail = [&](int error) {
    ::close(fd);
    ::unlink(temp.c_str());
    CantMake(dir.path, error, line_group);
  };
  if (::fchmod(fd, dir.shared ? 0660 : 0600) != 0) fail(errno);
  // Of the line's group, so that every user of the line may read and write it.
  // A failure is no harm: the directory's set-group-ID bit gives it that
  // group already.
  if (dir.shared && ::fchown(fd, static_cast<uid_t>(-1), line_group) != 0) {}
  MarkFile fresh{};
  std::memcpy(fresh.tag, kTag, sizeof kTag);
  uint64_t counts = 0;
  for (int i = 0; i < 8; ++i) counts |= static_cast<uint64_t>(owing.count[i]) << (8 * i);
  fresh.counts.store(counts);
  fresh.flags.store(owing.cut ? kWriteCut | static_cast<uint32_t>(owing.cut_code + 1) << 8 : 0);
  errno = ENOSPC;  // a short write says nothing of its own
  if (::pwrite(fd, &fresh, sizeof fresh, 0) != static_cast<ssize_t>(sizeof fresh)) fail(errno);
  void* page = ::mmap(nullptr, sizeof(MarkFile), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (page == MAP_FAILED) fail(errno);
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    // A directory at the name: only a user of the line could have made it here.
    const int error = errno;
    if ((error != EISDIR && error != ENOTEMPTY && error != EEXIST) || ::rmdir(path.c_str()) != 0 ||
        ::rename(temp.c_str(), path.c_str()) != 0) {
      ::munmap(page, sizeof(MarkFile));
      fail(error);
    }
  }
  ::close(fd);
  return static_cast<MarkFile*>(page);
}

// The read-only queries that can put a line back in step, cheapest first: a
// wrong parameter changes nothing either, and a reply names its command's
// letters whatever its status.
struct Resync {
  int code;
  std::string_view command;
};
constexpr Resync kResyncs[] = {{0, "SM?GL"}, {2, "SM?GAN0~"}, {1, "SM?KQP~"}};

// "SM?KC", "SM?GL and SM?KC (2)", "SM?GL, SM?GA and another command": the commands owed.
std::string OwedCommands(const Owing& owing) {
  std::vector<std::string> names;
  for (size_t i = 0; i <= kCommandCodes.size(); ++i) {
    if (owing.count[i] == 0) continue;
    std::string name = i < kCommandCodes.size() ? "SM?" + std::string(kCommandCodes[i]) : "another command";
    if (owing.count[i] > 1) name += " (" + std::to_string(owing.count[i]) + ")";
    names.push_back(name);
  }
  std::string text;
  for (size_t i = 0; i < names.size(); ++i) text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
  return text;
}

size_t Replies(const Owing& owing) {
  size_t n = 0;
  for (uint8_t c : owing.count) n += c;
  return n;
}

// A discarded reply as the log shows it: escaped, and cut short when long.
std::string Shown(std::string_view text) {
  constexpr size_t kShown = 200;
  if (text.size() <= kShown) return base::Quote(text);
  return base::Quote(text.substr(0, kShown)) + "... (" + std::to_string(text.size()) + " bytes)";
}

// One reply fewer owed to the command of `code`, read and discarded.
void Discarded(int code) {
  auto* counts = TheMark().counts;
  const int slot = Slot(code);
  if (((counts->load() >> (8 * slot)) & 0xFF) != 0) counts->fetch_sub(uint64_t{1} << (8 * slot));
}

}  // namespace

bool Owing::Nothing() const { return !cut && Replies(*this) == 0; }

void OpenMark(int device) {
  Mark& mark = TheMark();
  struct stat line {};
  if (::fstat(device, &line) != 0) base::Fatal("con't lock device " + base::ErrnoText(errno) + "\n");
  const MarkDir dir = ChooseDir(line.st_gid);
  mark.path = dir.path + "/" + MarkName(line.st_rdev);
  const Owing found = ReadFound(mark.path, dir, line.st_gid);
  MarkFile* file = MakeMark(dir, mark.path, found, line.st_gid);
  mark.counts = &file->counts;
  mark.flags = &file->flags;
}

void MarkSending(std::string_view command) {
  Mark& mark = TheMark();
  if (!mark.counts) return;
  const int code = CodeIndex(command);
  const int slot = Slot(code);
  if (((mark.counts->load(std::memory_order_relaxed) >> (8 * slot)) & 0xFF) < kMostOwed)
    mark.counts->fetch_add(uint64_t{1} << (8 * slot), std::memory_order_release);
  mark.flags->store(kWriteCut | static_cast<uint32_t>(code + 1) << 8, std::memory_order_release);
}

void MarkSent() {
  if (auto* flags = TheMark().flags) flags->store(0, std::memory_order_release);
}

void MarkAnswered() {
  Mark& mark = TheMark();
  if (!mark.counts) return;
  mark.counts->store(0, std::memory_order_release);
  mark.flags->store(0, std::memory_order_release);
}

Owing Owed() {
  Mark& mark = TheMark();
  if (!mark.counts) return {};
  return Decode(mark.counts->load(std::memory_order_acquire), mark.flags->load(std::memory_order_acquire));
}

void RemoveClearMark() {
  if (TheMark().counts && Owed().Nothing()) ::unlink(TheMark().path.c_str());
}

void PutBackInStep() {
  const Owing owed = Owed();
  if (owed.Nothing()) return;
  // The query: of the letters least owed, never those of a command whose write
  // was cut (its half line may be answered under its letters, or not at all).
  const Resync* resync = nullptr;
  for (const Resync& r : kResyncs) {
    if (owed.cut && owed.cut_code == r.code) continue;
    if (!resync || owed.count[r.code] < owed.count[resync->code]) resync = &r;
  }
  // Its replies owed to runs before this one: read past them, to its own.
  size_t ahead = owed.count[resync->code];
  const size_t replies = Replies(owed);
  const std::string what = replies == 0   ? "no reply"
                           : replies == 1 ? "a reply to " + OwedCommands(owed)
                                          : "replies to " + OwedCommands(owed);
  const std::string letters(resync->command.substr(0, 5));
  const std::string until =
      ahead == 0 ? "until the answer to " + letters
                 : "past the " + std::to_string(ahead) + " owed answers to " + letters + " until the answer to its own";
  base::Log(
      "an earlier run left the module's line owing " + what +
      (owed.cut ? ", its last command cut off in the middle: ending that line, then reading on " : ": reading on ") +
      until + " before the first command");
  Link& link = TheLink();
  link.resyncing = true;
  if (owed.cut) {
    // The half line ends here; the module answers it (or not) like any line.
    link.writer.Write({&kLineEnd, 1});
    if (link.writer.Flush()) MarkSent();
  }
  devSend(resync->command);
  // A reply of the query's letters at a line's start that a carriage return
  // inside it cut short: its rest is the next line.
  std::string cut_own;
  NoticeSlowReply("the answer to " + letters + " that puts the module's line back in step");
  for (;;) {
    const base::Error err = readLine(link.reader, link.line);
    const std::string_view text = link.line;
    if (env::STSDebug) base::Log("RECV " + Printable(text) + "\n");
    if (err && text.size() < kMaxPayload)
      base::Fatal("recv error " + err.Text() + " while putting the module's line back in step");
    std::vector<ReplyInLine> found =
        err ? std::vector<ReplyInLine>{ReplyInLine{text, -1, false, false}} : RepliesInLine(text);
    for (size_t i = 0; i < found.size(); ++i) {
      ReplyInLine reply = found[i];
      if (i == 0 && !cut_own.empty() && reply.code < 0 && reply.whole) {
        // The rest of a reply of the query's letters: whole when the checksum
        // holds over both pieces, with or without the carriage return between.
        const std::string joined = cut_own + std::string(reply.text);
        const std::string without = cut_own.substr(0, cut_own.size() - 1) + std::string(reply.text);
        reply.code = resync->code;
        reply.checked = ChecksumHolds(joined) || ChecksumHolds(without);
      }
      cut_own.clear();
      const bool own_letters = reply.code == resync->code;
      if (own_letters && reply.checked && ahead == 0) {
        EndNotice();
        MarkAnswered();
        link.resyncing = false;
        return;
      }
      if (own_letters && reply.checked) --ahead;
      if (own_letters && !reply.whole && i + 1 == found.size() && !err) cut_own = std::string(reply.text);
      // Only a reply told for whole by its checksum is taken off the count: one
      // owed too many makes a later run wait, one too few could let it read a
      // late reply for its own.
      if (reply.checked) Discarded(reply.code);
      base::Log("discarded a reply owed to an earlier run: " + Shown(reply.text));
    }
  }
}

}  // namespace sts6
