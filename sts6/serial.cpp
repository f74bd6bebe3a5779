// The serial transport: setting the line up, opening and locking the device,
// and the bare line framing (command, checksum, carriage return).

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/error.h"
#include "base/log.h"
#include "base/quote.h"
#include "env/env.h"
#include "sts6/link.h"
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
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return "";
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  return "signal " + std::to_string(WTERMSIG(status));
}

}  // namespace

void serial(const std::string& file) {
  if (std::string error = RunStty(file); !error.empty()) base::Fatal("can't stty device " + error + "\n");

  // O_NOCTTY: the module's line must never become the program's controlling terminal.
  int fd = ::open(file.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC, 0660);
  if (fd < 0) base::Fatal("con't open device open " + base::PlainOrQuoted(file) + ": " + base::ErrnoText(errno) + "\n");

  // Waits while another program holds the module: one conversation at a time.
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) base::Fatal("con't lock device " + base::ErrnoText(errno) + "\n");
  }
  Install(fd, /*is_device=*/true);
}

void devSend(std::string_view command) {
  std::string line = WithChecksum(command);
  if (env::STSDebug) base::Log("SEND " + line + "\n");
  Writer& writer = TheLink().writer;
  writer.Write(line);
  writer.Write(std::string_view(&kLineEnd, 1));
  writer.Flush();
}

std::pair<std::string, base::Error> readLine(Reader& reader) {
  std::string text, error;
  for (;;) {
    if (reader.pos < reader.end) {
      // Take everything up to the CR (or all the buffer holds) in one copy.
      const char* start = reader.buf + reader.pos;
      const void* cr = std::memchr(start, kLineEnd, reader.end - reader.pos);
      size_t n = cr ? static_cast<const char*>(cr) - start + 1 : reader.end - reader.pos;
      text.append(start, n);
      reader.pos += n;
      if (cr) return {text, {}};
      continue;
    }
    auto byte = reader.ReadByte(error);
    if (!byte) return {text, base::Error::New(error)};
    text += static_cast<char>(*byte);
    if (*byte == kLineEnd) return {text, {}};
  }
}

std::string devRecv() {
  auto [text, err] = readLine(TheLink().reader);
  if (err) base::Log("read error" + err.Text());
  if (env::STSDebug) base::Log("RECV " + text + "\n");
  return text;
}

}  // namespace sts6
