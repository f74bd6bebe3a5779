#pragma once
// The real merik-sim as a child process of a test: started, waited for until it
// accepts clients, and stopped at the end (also when the test process dies).

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/read.h"
#include "tests/testsupport.h"

namespace testsupport {

// The real merik-sim as a child process, started and ready, stopped at the end.
class Sim {
 public:
  explicit Sim(std::vector<std::string> args) : log_(dir_.path() + "/sim.log") {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      // The simulator ends with the test process, even one that dies (a death-test child).
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      dup2(out[1], 1);
      int err = open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(err, 2);
      std::vector<char*> argv;
      std::string bin = testsupport::Bin("merik-sim");
      argv.push_back(bin.data());
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(bin.c_str(), argv.data());
      _exit(127);
    }
    close(out[1]);
    out_ = out[0];
    // Readiness: the program prints "ready ADDRESS" once it accepts clients.
    std::string got;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (got.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buf[256];
      ssize_t n = read(out_, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, n);
    }
    if (got.rfind("ready ", 0) == 0 && got.find('\n') != std::string::npos)
      address_ = got.substr(6, got.find('\n') - 6);
  }
  ~Sim() {
    if (pid_ > 0) Stop();
    if (out_ >= 0) close(out_);
  }
  bool ready() const { return !address_.empty(); }
  const std::string& address() const { return address_; }
  std::string log() const { return ReadLog(); }
  const TempDir& dir() const { return dir_; }

  // Sends `sig` and waits (at most 10 s) for the exit; the exit status, or 128 + signal.
  int Stop(int sig = SIGTERM) {
    kill(pid_, sig);
    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        ADD_FAILURE() << "merik-sim did not stop";
        break;
      }
      usleep(2000);
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  std::string ReadLog() const { return base::ReadFile(log_).first; }

  TempDir dir_;
  std::string log_;
  pid_t pid_ = -1;
  int out_ = -1;
  std::string address_;
};

}  // namespace testsupport
