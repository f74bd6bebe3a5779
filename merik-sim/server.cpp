#include "merik-sim/server.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/log.h"
#include "base/quote.h"
#include "base/write.h"
#include "merik-sim/fault_file.h"
#include "merik-sim/pace.h"
#include "merik-sim/replay.h"
#include "merik-sim/slots_record.h"
#include "merik-sim/stop.h"
#include "merik-sim/transport.h"
#include "sts6/frame.h"

namespace sim {

namespace {

// Waits `ms` milliseconds; false when a stop signal came first. The wait
// polls the stop descriptor, so a signal that arrives just before it begins
// ends it as well as one that arrives during it.
bool SleepMs(int ms) {
  const int64_t until = Now() + int64_t{ms} * 1'000'000;
  for (;;) {
    if (StopRequested()) return false;
    const int64_t left = until - Now();
    if (left <= 0) return true;
    pollfd stop{StopFd(), POLLIN, 0};
    const timespec ts{static_cast<time_t>(left / 1'000'000'000), static_cast<long>(left % 1'000'000'000)};
    if (::ppoll(&stop, 1, &ts, nullptr) > 0) return false;
  }
}

// Writes all of `data`; false when the peer is gone, or when a stop signal
// arrives while a client that reads nothing holds the write up.
bool WriteAll(int fd, std::string_view data) { return !base::WriteAll(fd, data, StopRequested); }

// One client conversation: the channel, the bytes read ahead, the count of
// commands answered, and what the options ask of it.
class Conversation {
 public:
  Conversation(const Options& options, Simulator& sim, const Trace* trace, const Backend& backend, int fd,
               int record_fd, FaultFile* fault_file)
      : options_(options),
        sim_(sim),
        trace_(trace),
        backend_(backend),
        fd_(fd),
        record_fd_(record_fd),
        fault_file_(fault_file),
        pace_(PaceFor(options.baud)) {
    in_.reserve(1 << 16);
    reply_.reserve(1024);
    frame_.reserve(1024);
  }

  // Reads and answers commands until the peer leaves, a fault hangs up, or a stop signal.
  End Run() { return options_.transport == Transport::Serial ? RunPolled() : RunSocket(); }

 private:
  // A socket conversation: one blocking read and one send per command. A stop
  // signal shuts the socket down for reading (WatchForStop), which ends a read
  // that waits and one about to begin alike: a stop never waits for the client.
  End RunSocket() {
    char buf[65536];
    WatchForStop(fd_);
    struct Unwatch {
      ~Unwatch() { WatchForStop(-1); }
    } unwatch;
    for (;;) {
      if (StopRequested()) return End::Stop;
      ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return StopRequested() ? End::Stop : End::PeerClosed;
      Take(buf, static_cast<size_t>(n));
      if (!Drain()) return StopRequested() ? End::Stop : End::HungUp;
    }
  }

  // A pseudo-terminal conversation: the stop pipe is polled beside the line.
  End RunPolled() {
    char buf[65536];
    for (;;) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {StopFd(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return End::Stop;
      }
      if (fds[1].revents) return End::Stop;
      ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) return End::PeerClosed;
      Take(buf, static_cast<size_t>(n));
      if (!Drain()) return StopRequested() ? End::Stop : End::HungUp;
    }
  }

  // Keeps bytes just read, noting when they came for the line's pace.
  void Take(const char* buf, size_t n) {
    if (pace_.baud > 0) {
      read_time_ = Now();
      if (in_.empty()) first_seen_ = read_time_;
    }
    in_.append(buf, n);
  }

  // The bytes of a cut command that a serial line would carry: a network
  // frame's length and header are the socket's, not the line's.
  size_t LineBytes(const Cut& cut) const {
    if (options_.transport == Transport::Serial) return cut.size;
    return cut.size > sts6::kFrameHeadSize ? cut.size - sts6::kFrameHeadSize : cut.size;
  }

  // Answers every whole command held in `in_`; false once a fault hung up.
  bool Drain() {
    size_t pos = 0;
    bool open = true;
    while (open) {
      Cut cut = backend_.cut(std::string_view(in_.data() + pos, in_.size() - pos));
      if (cut.size == 0) break;
      pos += cut.size;
      // On a paced line no byte of the answer leaves before the command's last
      // byte has arrived; the next command began arriving no earlier than this read.
      arrival_ = CommandArrival(pace_, LineBytes(cut), first_seen_);
      first_seen_ = read_time_;
      open = Reply(cut.line, cut.malformed);
    }
    in_.erase(0, pos);
    if (open && !in_.empty()) StopReadingIfAsked();
    return open;
  }

  // A command has begun to arrive: with --stop-reading for it, nothing more is
  // read for a while, so a long command's writer waits in its write.
  void StopReadingIfAsked() {
    int number = count_ + 1;
    const Faults& faults = fault_file_ ? fault_file_->Upcoming(number) : options_.faults;
    if (faults.stop_reading != number || stopped_reading_) return;
    stopped_reading_ = true;
    base::Log("merik-sim: stopped reading for " + std::to_string(faults.stop_reading_ms) + " ms");
    SleepMs(faults.stop_reading_ms);
  }

  // Answers one line and plays the faults; false when the connection must end.
  bool Reply(std::string_view line, bool malformed) {
    ++count_;
    stopped_reading_ = false;
    // A reply held back until now (--late-reply) goes out before this command's.
    if (!late_.empty() && !WriteAll(fd_, std::exchange(late_, {}))) return false;
    // The faults of this command and its number: this connection's, or the fault file's.
    int number = count_;
    const Faults& faults = fault_file_ ? fault_file_->Next(number) : options_.faults;
    std::string_view command = sts6::CommandOf(line);
    if (record_fd_ >= 0) {
      record_.assign(command);
      record_ += '\n';
      WriteAll(record_fd_, record_);
    }
    bool trace_ends_here = false;
    earlier_.clear();
    if (trace_ != nullptr) {
      auto [traced, err] = ReplayAnswer(*trace_, count_, line);
      if (err) {
        base::Log("merik-sim: replay: " + err.Text());
        return false;
      }
      // Replies the site's link read and discarded before its own go out first, in their places.
      earlier_.assign(traced.begin(), traced.end() - 1);
      reply_.assign(traced.back());
      // A reply the trace holds without its line end is where the module's line broke off.
      trace_ends_here = reply_.empty() || reply_.back() != sts6::kLineEnd;
      if (trace_ends_here && options_.transport != Transport::Serial)
        base::Log("merik-sim: replay: the reply to command " + std::to_string(count_) +
                  " broke off on the site's serial line; a socket carries it in a frame of its own length, so the "
                  "program ends otherwise than at the site");
    } else if (malformed) {
      AnswerMalformed(reply_);
    } else {
      Answer(sim_, line, reply_);
    }
    if (!options_.slots.empty() && ChangesSlots(command)) {
      if (auto err = WriteSlotsRecord(options_.slots, sim_.state)) base::Log("merik-sim: " + err.Text());
    }
    if (options_.verbose) {
      base::Log("recv " + base::Quote(command));
      base::Log("send " + base::Quote(std::string_view(reply_).substr(0, reply_.size() - 1)));
    }
    if (trace_ends_here && reply_.empty()) return false;
    frame_.clear();
    line_bytes_ = reply_.size();
    for (std::string_view earlier : earlier_) {
      backend_.frame(frame_, earlier, faults);
      line_bytes_ += earlier.size();
    }
    backend_.frame(frame_, reply_, faults);
    if (faults.short_frame == number) {
      // A length field of 3 and the three bytes it claims: too short for the header.
      frame_.assign(faults.stray_zero ? 1 : 0, '\0');
      frame_.append("\x00\x03", 2);
      frame_.append(sts6::kHeader.substr(0, 3));
    }
    if (faults.cr_inside == number) {
      frame_.insert(frame_.size() / 2, 1, sts6::kLineEnd);
      ++line_bytes_;
    }
    if (faults.late_reply == number) {
      late_ = frame_;
      return true;
    }
    if (faults.delay_ms > 0 && !SleepMs(faults.delay_ms)) return false;
    if (faults.hold == number && !SleepMs(faults.hold_ms)) return false;
    if (faults.cut_reply == number) {
      const std::string_view half = std::string_view(frame_).substr(0, frame_.size() / 2);
      if (pace_.baud > 0) Write(half, faults);
      else WriteAll(fd_, half);
      return false;
    }
    if (!Write(frame_, faults)) return false;
    return faults.close_after != number && !trace_ends_here;
  }

  // The commands that change what a slot received: reservation, key line, finish.
  static bool ChangesSlots(std::string_view command) {
    std::string_view code = command.substr(0, 5);
    return code == "SM?KR" || code == "SM?KL" || code == "SM?KF";
  }

  // Writes (a part of) the frame held in `frame_`.
  bool Write(std::string_view data, const Faults& faults) {
    if (pace_.baud > 0) {
      const size_t head = frame_.size() > line_bytes_ ? frame_.size() - line_bytes_ : 0;
      // A --delay wait comes on top of the line's time.
      const bool waited = faults.delay_ms > 0 || faults.hold > 0;
      const int64_t not_before = waited ? std::max(arrival_, Now()) : arrival_;
      return PacedWrite(pace_, fd_, data, head, not_before, static_cast<size_t>(std::max(faults.pieces, 0)));
    }
    if (faults.pieces <= 0) return WriteAll(fd_, data);
    size_t piece = static_cast<size_t>(faults.pieces);
    for (size_t at = 0; at < data.size(); at += piece) {
      if (at > 0 && !SleepMs(1)) return false;
      if (!WriteAll(fd_, data.substr(at, piece))) return false;
    }
    return true;
  }

  const Options& options_;
  Simulator& sim_;
  const Trace* trace_;  // with --replay: the session to play back; otherwise nullptr
  const Backend& backend_;
  int fd_;
  int record_fd_;
  FaultFile* fault_file_;
  int count_ = 0;
  Pace pace_;
  int64_t first_seen_ = 0;  // with --baud: when the first byte not yet answered arrived
  int64_t read_time_ = 0;   // with --baud: when the last read returned
  int64_t arrival_ = 0;     // with --baud: when the command being answered had wholly arrived
  std::string in_, reply_, frame_, record_;
  std::vector<std::string_view> earlier_;  // with --replay: replies the site's link discarded before reply_
  size_t line_bytes_ = 0;                  // the bytes of frame_ a serial line would carry
  std::string late_;                       // with --late-reply: the reply held back until the next command
  bool stopped_reading_ = false;           // with --stop-reading: done for the command arriving
};

// Publishes readiness: "ready ADDRESS" on standard output, and the ready file.
void AnnounceReady(const Options& options, const Endpoint& ep) {
  if (!options.ready_file.empty()) {
    std::string staging = options.ready_file + ".new";
    int fd = ::open(staging.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || !WriteAll(fd, ep.address + "\n") || ::close(fd) != 0 ||
        ::rename(staging.c_str(), options.ready_file.c_str()) != 0)
      base::Log("merik-sim: cannot write ready file " + options.ready_file + ": " + base::ErrnoText(errno));
  }
  WriteAll(STDOUT_FILENO, "ready " + ep.address + "\n");
}

}  // namespace

int Serve(const Options& options, Simulator& sim) {
  InstallStopSignals();
  int record_fd = -1;
  if (!options.record.empty()) {
    record_fd = ::open(options.record.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (record_fd < 0)
      base::Fatal("merik-sim: cannot open record file " + options.record + ": " + base::ErrnoText(errno));
  }
  Trace trace;
  if (!options.replay.empty()) {
    auto [loaded, trace_err] = LoadTrace(options.replay);
    if (trace_err) base::Fatal("merik-sim: " + trace_err.Text());
    trace = std::move(loaded);
  }
  if (!options.slots.empty()) {
    if (auto err = WriteSlotsRecord(options.slots, sim.state)) base::Fatal("merik-sim: " + err.Text());
  }
  std::unique_ptr<FaultFile> fault_file;
  if (!options.faults_from.empty()) fault_file = std::make_unique<FaultFile>(options.faults_from, options.transport);
  const Backend& backend = BackendFor(options.transport);
  auto [ep, err] = backend.open(options.address);
  if (err) base::Fatal("merik-sim: " + err.Text());
  ep.nodelay = !options.nagle;
  AnnounceReady(options, ep);
  int status = 0;
  for (;;) {
    int fd = backend.accept(ep);
    if (fd < 0) break;
    Conversation conversation(options, sim, options.replay.empty() ? nullptr : &trace, backend, fd, record_fd,
                              fault_file.get());
    End end = conversation.Run();
    if (auto end_err = backend.end(ep, fd, end)) {
      base::Log("merik-sim: " + end_err.Text());
      status = 1;
      break;
    }
    if (end == End::Stop) break;
  }
  backend.shutdown(ep);
  if (!options.ready_file.empty()) ::unlink(options.ready_file.c_str());
  if (record_fd >= 0) ::close(record_fd);
  if (options.verbose) base::Log("merik-sim: stopped");
  return status;
}

}  // namespace sim
