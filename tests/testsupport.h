#pragma once
// Shared test support: temporary directories, running the real programs as
// child processes, and a scripted module peer on a real Unix socket, TCP port
// or pseudo-terminal that records every command it receives.

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace testsupport {

// A fresh directory under /tmp, removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // Writes `content` to path()/name (creating parent directories); returns the full path.
  std::string Write(const std::string& name, std::string_view content) const;

 private:
  std::string path_;
};

// Makes `dir` the working directory for as long as it lives, then returns to
// the one before.
class WorkingDir {
 public:
  explicit WorkingDir(const std::string& dir);
  ~WorkingDir();
  WorkingDir(const WorkingDir&) = delete;
  WorkingDir& operator=(const WorkingDir&) = delete;

 private:
  std::string previous_;
};

// Writes dir/etc/merik.toml.
void WriteSettings(const TempDir& dir, std::string_view toml);

// The path of a program built by this tree (build/bin/NAME).
std::string Bin(const std::string& name);

// The path of a file in the source tree.
std::string Source(const std::string& relative);

struct Result {
  int status = -1;  // exit status, or 128 + signal number
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs argv[0] with the given arguments in `cwd`, feeding `input` on standard
// input. Kills it and fails the test when it runs longer than `timeout_ms`.
Result Run(const std::vector<std::string>& argv, const std::string& cwd, std::string_view input = "",
           int timeout_ms = 20000);

// A program running in the background, for tests that act on it while it runs
// (send it a signal) or start it with standard streams a shell cannot arrange.
class Child {
 public:
  enum class Stream {
    Captured,    // a pipe the test reads
    Closed,      // the descriptor is closed when the program starts
    BrokenPipe,  // a pipe whose reading end is already closed: every write fails
  };
  // Starts argv[0] in `cwd` with standard input on /dev/null; with
  // `own_group`, in a process group of its own (whose id is its pid), so a
  // signal can reach the whole group as from a terminal.
  Child(const std::vector<std::string>& argv, const std::string& cwd, Stream out = Stream::Captured,
        Stream err = Stream::Captured, bool own_group = false);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  int pid() const { return pid_; }
  // Collects the captured output until the program ends; kills it and fails the
  // test when it runs longer than `timeout_ms`.
  Result Wait(int timeout_ms = 20000);

 private:
  int pid_ = -1;
  int out_ = -1, err_ = -1;  // reading ends of the captured streams, or -1
};

// A process as /proc/PID/stat shows it.
struct ProcessInfo {
  int pid = 0;
  std::string name;  // the command name, as the system keeps it (at most 15 bytes)
  int parent = 0, session = 0;
};

// Every process of the system, as it stands now.
std::vector<ProcessInfo> Processes();

// Removes the "YYYY/MM/DD HH:MM:SS " prefix from every line of a log text.
std::string StripLogTimes(std::string_view log);

// A reply as the module writes it: id, two-digit status, each field followed by
// "~", then the CRC-16 of all that in four hex digits and a carriage return.
std::string Reply(std::string_view id, int status, const std::vector<std::string>& fields);

// A network frame around `payload` (sts6::EncodeFrame, by its short test name).
std::string Frame(std::string_view payload);

// A module stand-in that answers each command with what `answer` returns
// (raw bytes, written as they are: the answer function decides the framing,
// so faults can be played). Records each command (without checksum and CR).
class Peer {
 public:
  enum class Kind { Unix, Tcp, Pty };
  using Answer = std::function<std::string(const std::string& command)>;

  // Network peers answer with Frame(Reply(...)) and serial peers with Reply(...)
  // unless the answer function is given.
  // With `byte_by_byte`, every answer is written one byte per write call.
  Peer(Kind kind, Answer answer, bool byte_by_byte = false);
  ~Peer();
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  // What to put in the device setting: socket path, "127.0.0.1:port" or pty path.
  const std::string& device() const { return device_; }

  // The commands received so far, without checksum and CR.
  std::vector<std::string> commands() const;
  // Every byte received so far.
  std::string raw() const;

  // Stops serving and closes the connection, or hangs up the pseudo-terminal
  // (the client then sees end of stream or an error).
  void Stop();

 private:
  void Serve();
  void ServeConnection(int fd);
  bool network() const { return kind_ != Kind::Pty; }

  Kind kind_;
  Answer answer_;
  bool byte_by_byte_ = false;
  std::string device_;
  TempDir dir_;
  int listen_fd_ = -1;
  int master_fd_ = -1;
  int slave_keepalive_fd_ = -1;
  int wake_[2] = {-1, -1};
  std::atomic<bool> stopping_{false};
  mutable std::mutex mu_;
  std::vector<std::string> commands_;
  std::string raw_;
  std::thread thread_;
};

// A reply answer function: answers every command from a table of
// command -> reply fields with status 0, and unknown commands with status 30.
Peer::Answer Table(std::vector<std::pair<std::string, std::vector<std::string>>> replies, bool network);

}  // namespace testsupport
