// How the link acknowledges over TCP, counted with strace on the real
// merik-keyprn. A module that writes each reply whole costs a send and a read
// per command and no other system call. A module that writes a reply in
// pieces without TCP_NODELAY holds each piece back until the one before is
// acknowledged, and the kernel would delay that acknowledgement by up to
// 40 ms a piece: there the link asks for it at once (TCP_QUICKACK) after a
// read that returned part of a reply.

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "base/read.h"
#include "tests/testsupport.h"

namespace {

using testsupport::Peer;
using testsupport::TempDir;

// The strace program on the PATH, or "" when there is none.
std::string FindStrace() {
  const char* path = ::getenv("PATH");
  std::istringstream dirs(path ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    std::string candidate = dir + "/strace";
    if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

// A module of `keys` keys in one slot, answering every command.
Peer::Answer Module(int keys) {
  std::vector<std::pair<std::string, std::vector<std::string>>> replies = {{"SM?GL", {"P1"}}};
  std::vector<std::string> slot = {"ACTIVE", "PKMC1", "N0", "N0", "N0", "N0"};
  for (int n = 1; n <= keys; ++n) {
    slot.push_back("N" + std::to_string(n));
    replies.push_back({"SM?GAN" + std::to_string(n) + "~",
                       {"PSGC123456;DKG02;KTC2;KRN1;KEN255;BDT19930101T000000Z;KSLKMC" + std::to_string(n)}});
  }
  replies.push_back({"SM?KQP1~", slot});
  return testsupport::Table(std::move(replies), /*network=*/true);
}

struct Traced {
  testsupport::Result result;
  int commands = 0;     // the commands the module received
  int quick_acks = 0;   // setsockopt calls asking for TCP_QUICKACK
  int other_calls = 0;  // every other setsockopt call
};

// merik-keyprn listing the module's keys over TCP under strace.
Traced ListTraced(const std::string& strace, bool byte_by_byte) {
  constexpr int kKeys = 5;
  Peer peer(Peer::Kind::Tcp, Module(kKeys), byte_by_byte);
  TempDir dir;
  testsupport::WriteSettings(dir, "device = \"" + peer.device() + "\"\n");
  const std::string trace = dir.path() + "/trace";
  Traced traced;
  // The leak checker of a sanitizer build cannot run under ptrace: off for
  // the traced program alone.
  traced.result = testsupport::Run({strace, "-f", "-qq", "-e", "trace=setsockopt", "-o", trace, "/usr/bin/env",
                                    "ASAN_OPTIONS=detect_leaks=0", testsupport::Bin("merik-keyprn")},
                                   dir.path());
  traced.commands = static_cast<int>(peer.commands().size());
  auto [text, err] = base::ReadFile(trace, /*writable=*/false, 1 << 20);
  EXPECT_FALSE(err) << err.Text();
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("setsockopt(") == std::string::npos) continue;
    if (line.find("TCP_QUICKACK") != std::string::npos) ++traced.quick_acks;
    else ++traced.other_calls;
  }
  EXPECT_EQ(traced.result.status, 0) << traced.result.err;
  EXPECT_EQ(std::count(traced.result.out.begin(), traced.result.out.end(), '\n'), kKeys + 1);
  return traced;
}

class TcpAck : public ::testing::Test {
 protected:
  void SetUp() override {
    strace_ = FindStrace();
    if (strace_.empty()) GTEST_SKIP() << "strace is not installed";
    if (testsupport::Run({strace_, "-f", "-qq", "-o", "/dev/null", "/bin/true"}, "/").status != 0)
      GTEST_SKIP() << "strace cannot trace here";
  }
  std::string strace_;
};

TEST_F(TcpAck, WholeRepliesCostNoCallBeyondTheSendAndTheRead) {
  Traced traced = ListTraced(strace_, /*byte_by_byte=*/false);
  EXPECT_EQ(traced.commands, 7);
  EXPECT_EQ(traced.quick_acks, 0);
  EXPECT_EQ(traced.other_calls, 0);
}

TEST_F(TcpAck, RepliesInPiecesAreAcknowledgedAtOnce) {
  // The module writes every reply a byte per write, 1 ms apart, Nagle's
  // algorithm on: each byte waits for the acknowledgement of the one before.
  Traced traced = ListTraced(strace_, /*byte_by_byte=*/true);
  EXPECT_EQ(traced.commands, 7);
  EXPECT_GT(traced.quick_acks, 0);
  EXPECT_EQ(traced.other_calls, 0);
}

}  // namespace
