#include "merik-sim/server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>

#include "base/log.h"
#include "base/quote.h"
#include "merik-sim/transport.h"
#include "sts6/frame.h"

namespace sim {

namespace {

int stop_pipe[2] = {-1, -1};

// The longest serial line taken as a command: a network frame's payload limit.
constexpr size_t kMaxLine = 65535;

void OnStopSignal(int) {
  int saved = errno;
  if (::write(stop_pipe[1], "s", 1) < 0) {}
  errno = saved;
}

void InstallSignals() {
  if (::pipe2(stop_pipe, O_CLOEXEC | O_NONBLOCK) != 0) base::Fatal("pipe: " + base::ErrnoText(errno));
  struct sigaction sa{};
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

bool StopRequested() {
  pollfd p{stop_pipe[0], POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

void SleepMs(int ms) {
  timespec ts{ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {}
}

// Writes all of `data`; false when the peer is gone, or when a stop signal
// arrives while a client that reads nothing holds the write up.
bool WriteAll(int fd, bool socket, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = socket ? ::send(fd, data.data(), data.size(), MSG_NOSIGNAL) : ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) {
      if (stop_pipe[0] >= 0 && StopRequested()) return false;
      continue;
    }
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// One client conversation: the channel, the bytes read ahead, the count of
// commands answered, and what the options ask of it.
class Conversation {
 public:
  Conversation(const Options& options, Simulator& sim, int fd, bool socket, int record_fd)
      : options_(options), faults_(options.faults), sim_(sim), fd_(fd), socket_(socket), record_fd_(record_fd) {
    in_.reserve(1 << 16);
    reply_.reserve(1024);
    frame_.reserve(1024);
  }

  enum class End { PeerClosed, HungUp, Stop };

  // Reads and answers commands until the peer leaves, a fault hangs up, or a stop signal.
  End Run() {
    char buf[65536];
    for (;;) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_pipe[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return End::Stop;
      }
      if (fds[1].revents) return End::Stop;
      ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) return End::PeerClosed;
      in_.append(buf, static_cast<size_t>(n));
      // No separate check for a stop here: the poll above watches the stop pipe
      // and reports it before reading, and one system call less per command
      // keeps the simulator well ahead of the clients it serves.
      if (!Drain()) return End::HungUp;
    }
  }

 private:
  bool network() const { return socket_; }

  // Answers every whole command held in `in_`; false once a fault hung up.
  bool Drain() {
    size_t pos = 0;
    bool open = true;
    while (open) {
      std::string_view rest(in_.data() + pos, in_.size() - pos);
      if (network()) {
        auto [frame, err] = sts6::DecodeFrame(rest);
        if (frame.size == 0) break;
        pos += frame.size;
        std::string_view payload = frame.payload;
        if (err || payload.empty() || payload.back() != sts6::kLineEnd) {
          open = Reply(payload, /*malformed=*/true);
        } else {
          payload.remove_suffix(1);
          open = Reply(payload, false);
        }
      } else {
        sts6::LineView found = sts6::DecodeLine(rest);
        if (found.size == 0 && rest.size() > kMaxLine) {
          // A line this long is noise, not a command: answer it and drop it.
          pos += rest.size();
          open = Reply({}, /*malformed=*/true);
          continue;
        }
        if (found.size == 0) break;
        pos += found.size;
        std::string_view line = found.line;
        // A line feed left over from a terminal that sent CR LF belongs to no command.
        while (!line.empty() && line.front() == '\n') line.remove_prefix(1);
        open = Reply(line, false);
      }
    }
    in_.erase(0, pos);
    return open;
  }

  // Answers one line and plays the faults; false when the connection must end.
  bool Reply(std::string_view line, bool malformed) {
    ++count_;
    std::string_view command = sts6::CommandOf(line);
    if (record_fd_ >= 0) {
      record_.assign(command);
      record_ += '\n';
      WriteAll(record_fd_, false, record_);
    }
    if (malformed) AnswerMalformed(reply_);
    else Answer(sim_, line, reply_);
    if (options_.verbose) {
      base::Log("recv " + base::Quote(command));
      base::Log("send " + base::Quote(std::string_view(reply_).substr(0, reply_.size() - 1)));
    }
    frame_.clear();
    if (network()) {
      if (faults_.stray_zero) frame_ += '\0';
      sts6::AppendFrame(frame_, reply_);
    } else {
      frame_ += reply_;
    }
    if (faults_.short_frame == count_) {
      // A length field of 3 and the three bytes it claims: too short for the header.
      frame_.assign(faults_.stray_zero ? 1 : 0, '\0');
      frame_.append("\x00\x03", 2);
      frame_.append(sts6::kHeader.substr(0, 3));
    }
    if (faults_.delay_ms > 0) SleepMs(faults_.delay_ms);
    if (faults_.cut_reply == count_) {
      WriteAll(fd_, socket_, std::string_view(frame_).substr(0, frame_.size() / 2));
      return false;
    }
    if (!Write(frame_)) return false;
    return faults_.close_after != count_;
  }

  bool Write(std::string_view data) {
    if (faults_.pieces <= 0) return WriteAll(fd_, socket_, data);
    size_t piece = static_cast<size_t>(faults_.pieces);
    for (size_t at = 0; at < data.size(); at += piece) {
      if (at > 0) SleepMs(1);
      if (!WriteAll(fd_, socket_, data.substr(at, piece))) return false;
    }
    return true;
  }

  const Options& options_;
  const Faults& faults_;
  Simulator& sim_;
  int fd_;
  bool socket_;
  int record_fd_;
  int count_ = 0;
  std::string in_, reply_, frame_, record_;
};

// Publishes readiness: "ready ADDRESS" on standard output, and the ready file.
void AnnounceReady(const Options& options, const Endpoint& ep) {
  if (!options.ready_file.empty()) {
    std::string staging = options.ready_file + ".new";
    int fd = ::open(staging.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || !WriteAll(fd, false, ep.address + "\n") || ::close(fd) != 0 ||
        ::rename(staging.c_str(), options.ready_file.c_str()) != 0)
      base::Log("merik-sim: cannot write ready file " + options.ready_file + ": " + base::ErrnoText(errno));
  }
  WriteAll(STDOUT_FILENO, false, "ready " + ep.address + "\n");
}

// Ends a socket conversation that a fault hung up the way a module does: the
// client sees an orderly end of stream, never a reset. A command it sent in
// the meantime is read and dropped (closing with unread bytes would reset the
// connection) until it closes its side, a second passes, or a stop arrives.
void HangUp(int fd) {
  ::shutdown(fd, SHUT_WR);
  char scratch[4096];
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop_pipe[0], POLLIN, 0}};
    int ready = ::poll(fds, 2, 1000);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || fds[1].revents) return;
    ssize_t n = ::read(fd, scratch, sizeof scratch);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
  }
}

// Waits for the next client; -1 on a stop signal.
int Accept(const Endpoint& ep) {
  for (;;) {
    pollfd fds[2] = {{ep.listen_fd, POLLIN, 0}, {stop_pipe[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (fds[1].revents) return -1;
    int fd = ::accept4(ep.listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) return fd;
  }
}

}  // namespace

int Serve(const Options& options, Simulator& sim) {
  InstallSignals();
  int record_fd = -1;
  if (!options.record.empty()) {
    record_fd = ::open(options.record.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (record_fd < 0) base::Fatal("merik-sim: cannot open record file " + options.record + ": " + base::ErrnoText(errno));
  }
  auto [ep, err] = Open(options);
  if (err) base::Fatal("merik-sim: " + err.Text());
  AnnounceReady(options, ep);
  int status = 0;
  for (;;) {
    if (ep.kind == Transport::Serial) {
      Conversation conversation(options, sim, ep.master, /*socket=*/false, record_fd);
      auto end = conversation.Run();
      if (end == Conversation::End::Stop) break;
      // A hang-up, or (should it ever happen) a master read error: start a fresh line.
      if (auto renew = RenewPty(ep)) {
        base::Log("merik-sim: " + renew.Text());
        status = 1;
        break;
      }
      continue;
    }
    int fd = Accept(ep);
    if (fd < 0) break;
    Conversation conversation(options, sim, fd, /*socket=*/true, record_fd);
    auto end = conversation.Run();
    if (end == Conversation::End::HungUp) HangUp(fd);
    ::close(fd);
    if (end == Conversation::End::Stop) break;
  }
  Shutdown(ep);
  if (!options.ready_file.empty()) ::unlink(options.ready_file.c_str());
  if (record_fd >= 0) ::close(record_fd);
  if (options.verbose) base::Log("merik-sim: stopped");
  return status;
}

}  // namespace sim
