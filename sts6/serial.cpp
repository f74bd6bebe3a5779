// The serial transport: setting the line up, opening and locking the device,
// and the bare line framing (command, checksum, carriage return).

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/error.h"
#include "base/log.h"
#include "base/quote.h"
#include "base/stop.h"
#include "crc16/crc16.h"
#include "env/env.h"
#include "sts6/command_codes.h"
#include "sts6/link.h"
#include "sts6/mark.h"
#include "sts6/sts6.h"

extern char** environ;

namespace sts6 {

namespace {

// Runs stty on the device with the module's line settings: 115200 baud, raw,
// no echo, no output processing. Returns an error text, or "" on success.
std::string RunStty(const std::string& file) {
  const char* argv[] = {"stty",  "-F",     file.c_str(), "115200", "raw",     "-echo", "-opost",
                        "-isig", "-ocrnl", "-onlcr",     "-onocr", "-onlret", nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd : {0, 1, 2}) posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDWR, 0);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, "stty", &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return "exec: \"stty\": " + base::ErrnoText(rc);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return "wait: " + base::ErrnoText(errno);
    StopIfSignalled();  // nothing is in flight yet, and a stopped stty must not hold the run
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return "";
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  return "signal " + std::to_string(WTERMSIG(status));
}

// The alarm's only task is to cut the wait for the lock short.
void OnLockAlarm(int) {}

// Waits while another program holds the module: one conversation at a time.
// A run that waits says so once, after a second, so that a run held by a
// stopped or hung holder is no silent hang. A stop signal ends the wait:
// nothing of this run is in flight.
void LockLine(int fd) {
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return;
  if (errno != EWOULDBLOCK) base::Fatal("con't lock device " + base::ErrnoText(errno) + "\n");
  struct sigaction quiet {};
  quiet.sa_handler = OnLockAlarm;
  sigemptyset(&quiet.sa_mask);
  quiet.sa_flags = 0;  // no SA_RESTART: the alarm interrupts the wait
  if (!base::StopSignal()) ::sigaction(SIGALRM, &quiet, nullptr);
  ::alarm(1);
  const auto since = std::chrono::steady_clock::now();
  bool said = false;
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) base::Fatal("con't lock device " + base::ErrnoText(errno) + "\n");
    StopIfSignalled();
    if (!said && std::chrono::steady_clock::now() - since >= std::chrono::milliseconds(900)) {
      base::Log("waiting for the line, held by another run");
      said = true;
    }
  }
  if (!base::StopSignal()) ::alarm(0);
}

}  // namespace

void serial(const std::string& file) {
  if (std::string error = RunStty(file); !error.empty()) {
    StopIfSignalled();  // Ctrl-C reaches stty too: that is no fault of the line
    base::Fatal("can't stty device " + error + "\n");
  }

  // O_NOCTTY: the module's line must never become the program's controlling terminal.
  // O_NONBLOCK for the open only: on a UART whose line has modem control on
  // (clocal off) a blocking open waits for a carrier that the module's line
  // never raises. The descriptor is blocking again before its first use.
  int fd = ::open(file.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK, 0660);
  if (fd < 0 && errno == EINTR) StopIfSignalled();  // an open waiting for the line, cut short
  if (fd >= 0 && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) fd = -1;
  if (fd < 0) base::Fatal("con't open device open " + base::PlainOrQuoted(file) + ": " + base::ErrnoText(errno) + "\n");

  LockLine(fd);
  // Nothing of this run is in flight yet, so whatever waits in the line's input
  // is no reply of this run: left there, every reply of this run would be one
  // behind. What a dead run is still owed, and has not arrived yet, the mark
  // says: the line is put back in step before the first command.
  ::tcflush(fd, TCIFLUSH);
  Install(fd, /*is_device=*/true);
  OpenMark(fd);
  PutBackInStep();
}

void devSend(std::string_view command) {
  char digits[4];
  crc16::ChecksumDigits(command, digits);
  // A slot identifier sent back comes from the module: its text is escaped.
  if (env::STSDebug) base::Log("SEND " + Printable(std::string(command) + std::string(digits, 4)) + "\n");
  // Before the first byte goes out: a run that dies from here on leaves the reply owed.
  MarkSending(command);
  Writer& writer = TheLink().writer;
  writer.Write(command);
  writer.Write({digits, 4});
  writer.Write({&kLineEnd, 1});
  if (writer.Flush()) MarkSent();
}

base::Error readLine(Reader& reader, std::string& text) {
  text.clear();
  std::string error;
  for (;;) {
    if (text.size() >= kMaxPayload) {
      // A reply must fit what a network frame carries; a line that streams on
      // without a carriage return is no reply, and must not grow without end.
      return base::Error::New("no carriage return in the first " + std::to_string(kMaxPayload) + " bytes of a reply");
    }
    if (reader.pos < reader.end) {
      // Take everything up to the CR (or all the buffer holds) in one copy,
      // stopping at the longest reply.
      const char* start = reader.buf + reader.pos;
      const size_t room = kMaxPayload - text.size();
      const size_t held = std::min(reader.end - reader.pos, room);
      const void* cr = std::memchr(start, kLineEnd, held);
      size_t n = cr ? static_cast<const char*>(cr) - start + 1 : held;
      text.append(start, n);
      reader.pos += n;
      if (cr) return {};
      continue;
    }
    auto byte = reader.ReadByte(error);
    if (!byte) return base::Error::New(error);
    text += static_cast<char>(*byte);
    if (*byte == kLineEnd) return {};
  }
}

void NoticeSlowReply(std::string what) {
  Reader& reader = TheLink().reader;
  reader.notice_at = std::chrono::steady_clock::now() + kSlowReply;
  reader.notice = [what = std::move(what)] {
    const size_t got = TheLink().line.size();
    base::Log("still waiting for " + what + " after " + std::to_string(kSlowReply.count()) + " s: " +
              (got == 0 ? std::string("nothing of it has come")
                        : std::to_string(got) + " bytes of it have come, without the carriage return that ends it"));
  };
}

void EndNotice() { TheLink().reader.notice = nullptr; }

std::pair<std::string, base::Error> readLine(Reader& reader) {
  std::string text;
  base::Error err = readLine(reader, text);
  return {std::move(text), std::move(err)};
}

namespace {

// Reads one line into the link's line: the failure said, the line traced. Past
// the longest reply the run stops, the reply still owed in the mark, so the
// next run reads its tail as what it is.
std::string_view ReadReplyLine() {
  Link& link = TheLink();
  NoticeSlowReply(link.pending.empty() ? std::string("a reply")
                                       : "the reply to " + std::string(link.pending.substr(0, 5)));
  const base::Error err = readLine(link.reader, link.line);
  EndNotice();
  const std::string& text = link.line;
  if (link.reader.expired) {
    // Only the wait after a reply to another command has a deadline (devReplyTo).
    base::Fatal("recv error no reply within " + std::to_string(kOwedReplyWait.count()) +
                " s after a reply to another command was discarded");
  }
  if (err && text.size() >= kMaxPayload) base::Fatal("recv error " + err.Text());
  if (err) base::Log("read error" + err.Text());
  if (env::STSDebug) base::Log("RECV " + Printable(text) + "\n");
  return text;
}

// The reply in hand answers the command: the mark owes nothing once it is a
// whole reply. A cut or malformed one leaves the mark as it is, since the rest
// of what the module sent may still be coming.
std::string_view Answered(std::string_view text) {
  if (EndsLikeReply(text)) MarkAnswered();
  return text;
}

}  // namespace

std::string_view devRecv() { return Answered(ReadReplyLine()); }

std::string_view devReplyTo(std::string_view command) {
  std::string_view text = ReadReplyLine();
  if (!AnswersAnotherCommand(command, text)) return Answered(text);
  // A reply that answers another command is no answer to this one, whatever
  // brought it (the mark puts the line back in step after a dead run, so it is
  // not expected). Read on, but never without end.
  Reader& reader = TheLink().reader;
  reader.deadline = std::chrono::steady_clock::now() + kOwedReplyWait;
  while (AnswersAnotherCommand(command, text)) {
    base::Log("discarded a reply to another command: " + base::Quote(text));
    text = ReadReplyLine();
  }
  reader.deadline = {};
  return Answered(text);
}

}  // namespace sts6
