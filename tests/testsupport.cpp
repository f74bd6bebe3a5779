/*
 * Starts real programs and gathers their output, and plays a scripted module for them to talk to.
 * Run and Child fork, arrange the standard streams and hand over to Exec in the child, while the
 * parent reads through Collect and Drain. Peer opens its socket or pseudo-terminal first and then
 * starts a thread that cuts the received bytes into commands, records them under a mutex and
 * writes back what the answer function returns. Stopping a Peer wakes that thread through a pipe
 * and joins it before the descriptors it serves are closed.
 */
#include "tests/testsupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <sstream>
#include <stdexcept>

#include "base/write.h"
#include "crc16/crc16.h"
#include "sts6/frame.h"
#include "sts6/mark_path.h"

extern char** environ;

namespace testsupport {

namespace fs = std::filesystem;

TempDir::TempDir() {
  // A writable array, because mkdtemp replaces the X characters in place with the name it chose.
  char tmpl[] = "/tmp/merik-test-XXXXXX";
  if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload reports a failed removal through ec, which is ignored here because a
  // destructor must not throw.
  fs::remove_all(path_, ec);
}

std::string TempDir::Write(const std::string& name, std::string_view content) const {
  fs::path full = fs::path(path_) / name;
  // Lets name carry directories, as "etc/merik.toml" does. An existing file is truncated, so a
  // test can write its settings again between two runs.
  fs::create_directories(full.parent_path());
  std::ofstream out(full, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  return full.string();
}

// The old directory is read in the initializer, before the body changes it. The working directory
// belongs to the whole process, so every thread sees the change.
WorkingDir::WorkingDir(const std::string& dir) : previous_(fs::current_path().string()) { fs::current_path(dir); }

WorkingDir::~WorkingDir() {
  std::error_code ec;
  fs::current_path(previous_, ec);
}

void WriteSettings(const TempDir& dir, std::string_view toml) { dir.Write("etc/merik.toml", toml); }

std::string Bin(const std::string& name) { return std::string(MERIK_BIN_DIR) + "/" + name; }

std::string Source(const std::string& relative) { return std::string(MERIK_SOURCE_DIR) + "/" + relative; }

namespace {

// Reads the current flags first so that only O_NONBLOCK is added and the others are kept.
void SetNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Reads what is available on fd into out; false at end of stream or error.
bool Drain(int fd, std::string& out) {
  char buf[4096];
  for (;;) {
    // The descriptor must be non-blocking: the loop reads until EAGAIN says nothing is left for
    // now, and a blocking read would hang there instead. End of stream (0) and other errors return
    // false, with the bytes read before them already in out.
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return true;
    return false;
  }
}

// Reads the two captured streams (-1 when not captured) until both end, then
// reaps the child; kills it when `timeout_ms` pass first.
Result Collect(pid_t pid, int out, int err, int timeout_ms) {
  if (out >= 0) SetNonBlocking(out);
  if (err >= 0) SetNonBlocking(err);
  Result result;
  bool out_open = out >= 0, err_open = err >= 0;
  // One deadline covers the whole collection, however often output arrives, and the steady clock
  // keeps it unaffected by changes to the system time.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (out_open || err_open) {
    // poll skips negative descriptors, so a stream that has ended or was not captured stays in the
    // array as -1 with revents 0.
    pollfd fds[2] = {{out_open ? out : -1, POLLIN, 0}, {err_open ? err : -1, POLLIN, 0}};
    int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
    if (left <= 0) {
      // Only kills here; the waitpid after the loop reaps the child. The status then comes out as
      // 128 + 9 = 137, and output gathered so far is kept.
      kill(pid, SIGKILL);
      result.err += "\n[test support: killed after timeout]";
      break;
    }
    // The return value is not needed: after a timeout or an interrupting signal both revents are
    // still 0, nothing is drained, and the next round works out the time left again.
    poll(fds, 2, left);
    // Any event counts, not just POLLIN, because a closed writing end may show up as POLLHUP alone
    // and Drain has to see the end of stream.
    if (out_open && fds[0].revents) out_open = Drain(out, result.out);
    if (err_open && fds[1].revents) err_open = Drain(err, result.err);
  }
  int status = 0;
  // Without a captured pipe there is no end of stream to wait for, so the exit is polled every 2
  // ms.
  if (out < 0 && err < 0) {
    // Nothing captured: wait for the exit itself, within the same deadline.
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid, SIGKILL);
        result.err += "\n[test support: killed after timeout]";
        waitpid(pid, &status, 0);
        break;
      }
      usleep(2000);
    }
  } else {
    waitpid(pid, &status, 0);
  }
  // An exit code is passed on as it is, and a death by signal becomes 128 plus its number:
  // SIGPIPE, 13, gives 141, so a test expecting 1 can tell a reported error from a signal death.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

// Runs in the forked child and never returns. It leaves with _exit, which skips the exit handlers
// and stdio buffers copied from the test process: 126 when the directory can't be entered, 127
// when the program can't be started.
[[noreturn]] void Exec(const std::vector<std::string>& argv, const std::string& cwd) {
  // The test process ignores SIGPIPE; a program starts as from a shell, with the default.
  // A shell that starts a job in the background without job control (a script's
  // `cmd &`, ctest or the soak run that way) has it ignore SIGINT and SIGQUIT,
  // and an ignored signal outlives exec: the programs under test start as from
  // an interactive shell, with every stop signal at its default, wherever the
  // tests themselves were started from.
  for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP}) signal(sig, SIG_DFL);
  if (chdir(cwd.c_str()) != 0) _exit(126);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // execv does not search the PATH, so argv[0] must be a path; a relative one is resolved from
  // cwd, which is already in effect.
  execv(args[0], args.data());
  _exit(127);
}

}  // namespace

Result Run(const std::vector<std::string>& argv, const std::string& cwd, std::string_view input, int timeout_ms) {
  int in[2], out[2], err[2];
  if (pipe(in) || pipe(out) || pipe(err)) throw std::runtime_error("pipe failed");
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    // The copies on 0, 1 and 2 remain. If the child kept in[1], it would hold its own standard
    // input open and never read an end of file.
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    Exec(argv, cwd);
  }
  close(in[0]);
  // The parent must give up its writing ends, or out[0] and err[0] would not reach end of stream
  // when the program exits.
  close(out[1]);
  close(err[1]);
  // A program may exit without reading its input; the write then fails with an error instead of
  // killing the test process.
  signal(SIGPIPE, SIG_IGN);
  base::WriteAll(in[1], input);
  close(in[1]);
  Result result = Collect(pid, out[0], err[0], timeout_ms);
  close(out[0]);
  close(err[0]);
  return result;
}

Child::Child(const std::vector<std::string>& argv, const std::string& cwd, Stream out, Stream err, bool own_group) {
  signal(SIGPIPE, SIG_IGN);
  // -1 marks an end that does not exist: both ends for Closed, the reading end for BrokenPipe.
  // Collect and the destructor skip such descriptors.
  int pipes[2][2] = {{-1, -1}, {-1, -1}};
  const Stream kinds[2] = {out, err};
  for (int i = 0; i < 2; ++i) {
    if (kinds[i] == Stream::Closed) continue;
    // Close-on-exec keeps the original pipe ends out of the started program, which gets just the
    // copies made by dup2.
    if (pipe2(pipes[i], O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    // Closed before the program starts, so not even its first write can land.
    if (kinds[i] == Stream::BrokenPipe) {
      close(pipes[i][0]);
      pipes[i][0] = -1;
    }
  }
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    if (own_group) setpgid(0, 0);
    int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    for (int i = 0; i < 2; ++i) {
      // Index 0 is standard output, descriptor 1, and index 1 is standard error, descriptor 2.
      if (kinds[i] == Stream::Closed) close(i + 1);
      else dup2(pipes[i][1], i + 1);  // dup2 clears close-on-exec on the copy
    }
    Exec(argv, cwd);
  }
  // Both sides set the group, so a signal to it cannot come before it exists.
  if (own_group) setpgid(pid_, pid_);
  for (int i = 0; i < 2; ++i)
    if (pipes[i][1] >= 0) close(pipes[i][1]);
  out_ = pipes[0][0];
  err_ = pipes[1][0];
}

Child::~Child() {
  // pid_ is positive only while the child has not been reaped. The test matters because kill with
  // -1 would signal every process it may reach.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  for (int fd : {out_, err_})
    if (fd >= 0) close(fd);
}

Result Child::Wait(int timeout_ms) {
  Result result = Collect(pid_, out_, err_, timeout_ms);
  // The child is reaped and its number may be reused, so the destructor must not signal it. This
  // also makes Wait a call to make once; the pipes stay open until destruction.
  pid_ = -1;
  return result;
}

std::vector<ProcessInfo> Processes() {
  std::vector<ProcessInfo> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string pid = entry.path().filename().string();
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    std::getline(in, stat);
    // The name may itself hold spaces and parentheses, so it runs from the first "(" to the last
    // ")". In "7 (a b) S 1 7 7" these are at 2 and 6: the name is the 3 characters from 3, and the
    // state starts at 8.
    const size_t open = stat.find('('), close = stat.rfind(')');
    // A process that ended since the directory was read leaves an empty line and is skipped here.
    if (open == std::string::npos || close == std::string::npos || close + 2 > stat.size()) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    int group = 0;
    ProcessInfo info{std::stoi(pid), stat.substr(open + 1, close - open - 1), 0, 0};
    if (rest >> state >> info.parent >> group >> info.session) found.push_back(info);
  }
  return found;
}

std::string StripLogTimes(std::string_view log) {
  std::string out;
  size_t start = 0;
  while (start < log.size()) {
    size_t end = log.find('\n', start);
    // Keeps the newline in the line. A last line without one passes npos as the length, which
    // takes the rest of the text.
    std::string_view line = log.substr(start, end == std::string_view::npos ? end : end - start + 1);
    // "2026/12/15 13:28:45 " is 20 characters.
    if (line.size() >= 20 && line[4] == '/' && line[7] == '/' && line[10] == ' ' && line[13] == ':' &&
        line[16] == ':' && line[19] == ' ')
      line.remove_prefix(20);
    out += line;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

std::string Reply(std::string_view id, int status, const std::vector<std::string>& fields) {
  char st[8];
  std::snprintf(st, sizeof st, "%02d", status);
  std::string text = std::string(id) + st;
  for (const auto& f : fields) text += f + "~";
  // For id "SM!GA", status 0 and fields A and B the checksum is taken over "SM!GA00A~B~"; the
  // carriage return is not part of it.
  return text + crc16::ChecksumText(text) + "\r";
}

std::string Frame(std::string_view payload) { return sts6::EncodeFrame(payload); }

Peer::Peer(Kind kind, Answer answer, bool byte_by_byte)
    : kind_(kind), answer_(std::move(answer)), byte_by_byte_(byte_by_byte) {
  // A client that leaves before its answer is written must not end the test run.
  signal(SIGPIPE, SIG_IGN);
  // Stop writes to this pipe so that a thread blocked in poll, which has no timeout, wakes up.
  if (pipe(wake_) != 0) throw std::runtime_error("pipe failed");
  if (kind_ == Kind::Unix) {
    device_ = dir_.path() + "/module.sock";
    listen_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, device_.c_str(), sizeof addr.sun_path - 1);
    if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listen_fd_, 4) != 0)
      throw std::runtime_error("unix listen failed");
  } else if (kind_ == Kind::Tcp) {
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listen_fd_, 4) != 0)
      throw std::runtime_error("tcp listen failed");
    socklen_t len = sizeof addr;
    // The port was left at 0, so the kernel picked a free one at bind; it is read back here to
    // build the device name.
    getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    device_ = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  } else {
    master_fd_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    // The slave can be opened only after grantpt and unlockpt.
    if (master_fd_ < 0 || grantpt(master_fd_) != 0 || unlockpt(master_fd_) != 0) throw std::runtime_error("pty failed");
    device_ = ptsname(master_fd_);
    // Holding the slave open keeps the master readable while clients come and go.
    slave_keepalive_fd_ = open(device_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    // A fresh line owes nothing: a mark left by an earlier line of the same number goes.
    struct stat line {};
    if (fstat(slave_keepalive_fd_, &line) == 0)
      for (const std::string& mark : sts6::MarkPaths(line.st_rdev)) unlink(mark.c_str());
  }
  if (!answer_) answer_ = Table({}, network());
  // Started last, since the thread uses the descriptors and the answer function set up above.
  thread_ = std::thread([this] { Serve(); });
}

Peer::~Peer() {
  Stop();
  for (int fd : {wake_[0], wake_[1]})
    if (fd >= 0) close(fd);
}

void Peer::Stop() {
  // Only the first call does the work, so the destructor can follow an explicit Stop.
  if (stopping_.exchange(true)) return;
  // The byte is never read, so the pipe stays readable and ends the poll in ServeConnection as
  // well as the one in Serve.
  if (write(wake_[1], "x", 1) < 0) {}
  // Joined before any descriptor is closed, so the thread cannot touch a closed or reused number.
  if (thread_.joinable()) thread_.join();
  if (listen_fd_ >= 0) {
    // Clients still waiting in the backlog see an orderly end of stream.
    SetNonBlocking(listen_fd_);
    for (int fd; (fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) close(fd);
  }
  for (int* fd : {&listen_fd_, &master_fd_, &slave_keepalive_fd_}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

std::vector<std::string> Peer::commands() const {
  std::lock_guard lock(mu_);
  return commands_;
}

std::string Peer::raw() const {
  std::lock_guard lock(mu_);
  return raw_;
}

void Peer::Serve() {
  if (kind_ == Kind::Pty) {
    ServeConnection(master_fd_);
    return;
  }
  while (!stopping_) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents) return;
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Clients are served one at a time; the next one waits in the backlog until this connection
    // ends.
    ServeConnection(fd);
    close(fd);
  }
}

void Peer::ServeConnection(int fd) {
  SetNonBlocking(fd);
  // Bytes not yet forming a whole command stay here between reads, as one read may bring part of a
  // command or several.
  std::string pending;
  while (!stopping_) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents) return;
    std::string got;
    // The end of the stream is acted on only after the commands already received have been
    // answered.
    bool open = Drain(fd, got);
    {
      std::lock_guard lock(mu_);
      raw_ += got;
    }
    pending += got;
    for (;;) {
      std::string command;
      if (network()) {
        // A frame too short for its header is recorded as an empty command.
        auto [frame, err] = sts6::DecodeFrame(pending);
        if (frame.size == 0) break;
        std::string_view line = frame.payload;
        if (line.ends_with(sts6::kLineEnd)) line.remove_suffix(1);
        command = sts6::CommandOf(line);
        pending.erase(0, frame.size);
      } else {
        sts6::LineView line = sts6::DecodeLine(pending);
        if (line.size == 0) break;
        command = sts6::CommandOf(line.line);
        pending.erase(0, line.size);
      }
      {
        // Recorded before the answer is written, so a client that has its reply finds the command
        // in commands(). The lock is released before answer_ runs, which may therefore call
        // commands() itself.
        std::lock_guard lock(mu_);
        commands_.push_back(command);
      }
      std::string answer = answer_(command);
      if (!byte_by_byte_) {
        base::WriteAll(fd, answer);
        continue;
      }
      for (char c : answer) {
        base::WriteAll(fd, std::string_view(&c, 1));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    if (!open) {
      if (kind_ != Kind::Pty) return;
      // A pty master reports an error while no client holds the slave; wait a moment.
      pollfd w{wake_[0], POLLIN, 0};
      // The 5 ms pause keeps the loop from spinning on that error, and a wake-up from Stop still
      // ends it at once.
      if (poll(&w, 1, 5) > 0) return;
    }
  }
}

Peer::Answer Table(std::vector<std::pair<std::string, std::vector<std::string>>> replies, bool network) {
  std::map<std::string, std::vector<std::string>> table(replies.begin(), replies.end());
  // The table is captured by value, as the returned function outlives this call.
  return [table, network](const std::string& command) {
    // The reply id is the first five characters with the third turned into "!", while the lookup
    // takes the whole command: "SM?GAN1~" is answered under "SM!GA". An empty command gives an
    // empty id, and status 30 unless the table lists it.
    std::string id = command.substr(0, 5);
    if (id.size() > 2) id[2] = '!';
    auto it = table.find(command);
    std::string reply = it == table.end() ? Reply(id, 30, {}) : Reply(id, 0, it->second);
    return network ? Frame(reply) : reply;
  };
}

}  // namespace testsupport
