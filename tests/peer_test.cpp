// The scripted module peer itself: whatever a client sends, it keeps serving.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <gtest/gtest.h>

#include "sts6/frame.h"
#include "tests/testsupport.h"

namespace {

using testsupport::Peer;

// A frame whose length field cannot hold the header is recorded as an empty
// command and answered; the frame after it is read as usual.
TEST(Peer, ShortFrameIsRecordedAndServingGoesOn) {
  Peer peer(Peer::Kind::Unix, nullptr);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  std::strncpy(sa.sun_path, peer.device().c_str(), sizeof sa.sun_path - 1);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0) << std::strerror(errno);
  std::string bytes = std::string("\x00\x03\xED\xF1\x2B", 5) + sts6::EncodeFrame(sts6::EncodeLine("SM?GL"));
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  // Two answers come back: one per frame.
  std::string want =
      testsupport::Frame(testsupport::Reply("", 30, {})) + testsupport::Frame(testsupport::Reply("SM!GL", 30, {}));
  std::string got;
  char buf[256];
  while (got.size() < want.size()) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  EXPECT_EQ(got, want);
  EXPECT_EQ(peer.commands(), (std::vector<std::string>{"", "SM?GL"}));
}

}  // namespace
