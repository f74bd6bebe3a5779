// The link against a scripted module on real sockets and a real pseudo-terminal.

#include <gtest/gtest.h>

#include "env/env.h"
#include "sts6/link.h"
#include "sts6/sts6.h"
#include "tests/testsupport.h"

namespace {

using testsupport::Frame;
using testsupport::Peer;
using testsupport::Reply;

// Every test talks through one link state kept by the sts6 functions rather than by the fixture,
// so each must connect its own peer first, and TearDown closes whatever a test left open. A test
// that connects twice calls Close in between.
class Link : public ::testing::Test {
 protected:
  void SetUp() override {
    // In this style the child of a death test runs the test binary afresh instead of continuing
    // from a bare fork, which is unreliable once other threads are running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    env::STSDebug = false;
  }
  void TearDown() override {
    sts6::Close();
    env::STSDebug = false;
  }
};

// Built from numbers because a string literal converted to std::string would end at its first zero
// byte, and the frame headers begin with one.
std::string Bytes(std::initializer_list<unsigned> values) {
  std::string out;
  for (unsigned v : values) out += static_cast<char>(v);
  return out;
}

TEST_F(Link, SerialLineIsCommandChecksumAndCarriageReturn) {
  // The table is keyed by the command alone, while raw() further down shows the line as sent, with
  // four checksum digits and a carriage return after it.
  Peer peer(Peer::Kind::Pty, testsupport::Table({{"SM?GL", {"P1"}}, {"SM?GAN5~", {"PKRN1;X;Y"}}}, false));
  sts6::Connect(peer.device());
  auto [gl, err1] = sts6::Query("SM?GL");
  // PrInt(5) fills the %s as N5, giving SM?GAN5~, the table's second key.
  auto [ga, err2] = sts6::Query("SM?GA%s~", {sts6::PrInt(5)});
  EXPECT_FALSE(err1) << err1.Text();
  EXPECT_FALSE(err2) << err2.Text();
  EXPECT_EQ(gl.Body, std::vector<std::string>{"P1"});
  EXPECT_EQ(ga.Body, std::vector<std::string>{"PKRN1;X;Y"});
  EXPECT_EQ(peer.raw(), "SM?GL6991\rSM?GAN5~768A\r");
}

TEST_F(Link, NetworkFrameCarriesLengthHeaderAndLine) {
  for (auto kind : {Peer::Kind::Unix, Peer::Kind::Tcp}) {
    Peer peer(kind, nullptr);
    sts6::Connect(peer.device());
    sts6::Query("SM?GL");
    sts6::Query("SM?GA%s~", {"N5"});
    sts6::Close();
    // The first two bytes are a big-endian length that counts the six header bytes after it and
    // the line, but not itself: SM?GL6991 and CR are 10 bytes, 10 + 6 = 0x10; the second line has
    // 13, so 0x13.
    const std::string expected = Bytes({0x00, 0x10, 0xED, 0xF1, 0x2B, 0x00, 0xFE, 0xED}) + "SM?GL6991\r" +
                                 Bytes({0x00, 0x13, 0xED, 0xF1, 0x2B, 0x00, 0xFE, 0xED}) + "SM?GAN5~768A\r";
    EXPECT_EQ(peer.raw(), expected);
  }
}

TEST_F(Link, DebugModeLogsEveryFrame) {
  env::STSDebug = true;
  Peer net(Peer::Kind::Unix, testsupport::Table({{"SM?GL", {"P1"}}}, true));
  sts6::Connect(net.device());
  // Capture begins after Connect, so that only what Query logs is compared.
  testing::internal::CaptureStderr();
  sts6::Query("SM?GL");
  std::string log = testsupport::StripLogTimes(testing::internal::GetCapturedStderr());
  sts6::Close();
  const std::string reply = Reply("SM!GL", 0, {"P1"});
  // The reply SM!GL00P1~64BA and CR: 15 payload bytes, frame length 0x15.
  ASSERT_EQ(reply, "SM!GL00P1~64BA\r");
  // A network link logs the frame in hex beside the text, with a received header set apart from
  // its payload by a space. The serial link below logs the text alone.
  EXPECT_EQ(log, "SEND SM?GL6991 0010EDF12B00FEED534D3F474C363939310D\n"
                 "RECV 0015EDF12B00FEED 534D21474C303050317E363442410D SM!GL00P1~64BA\r\n");

  Peer pty(Peer::Kind::Pty, testsupport::Table({{"SM?GL", {"P1"}}}, false));
  sts6::Connect(pty.device());
  testing::internal::CaptureStderr();
  sts6::Query("SM?GL");
  log = testsupport::StripLogTimes(testing::internal::GetCapturedStderr());
  EXPECT_EQ(log, "SEND SM?GL6991\nRECV " + reply + "\n");
}

TEST_F(Link, StrayZeroByteBeforeAFrameIsSkipped) {
  Peer peer(Peer::Kind::Unix,
            [](const std::string&) { return std::string(1, '\0') + Frame(Reply("SM!GL", 0, {"P1"})); });
  sts6::Connect(peer.device());
  // The second round shows that the reader is still aligned after the skip. Unskipped, the stray
  // zero would pair with the high byte of length 0x0015 and be read as length 0.
  for (int i = 0; i < 2; ++i) {
    auto [r, err] = sts6::Query("SM?GL");
    EXPECT_FALSE(err) << err.Text();
    EXPECT_EQ(r.Body, std::vector<std::string>{"P1"});
  }
}

// Length 6 covers just the rest of the header, so the frame is valid and the query returns an
// error; a smaller length ends the program.
TEST_F(Link, FrameOfLengthSixHasAnEmptyPayload) {
  Peer peer(Peer::Kind::Unix, [](const std::string&) { return Frame(""); });
  sts6::Connect(peer.device());
  auto [r, err] = sts6::Query("SM?GL");
  EXPECT_EQ(err.Text(), "recv");
}

TEST_F(Link, RepliesInPiecesAndTogetherAreReadOneByOne) {
  // The first command gets two replies at once; the second gets none (the
  // second reply is already buffered). Serial replies end at the CR.
  for (bool network : {true, false}) {
    // Declared before the peer, whose script holds a reference to it, so it is destroyed after the
    // peer.
    int count = 0;
    Peer peer(network ? Peer::Kind::Unix : Peer::Kind::Pty, [&count, network](const std::string&) {
      if (count++ > 0) return std::string();
      std::string both = Reply("SM!GL", 0, {"P1"}) + Reply("SM!GL", 0, {"P2"});
      return network ? Frame(Reply("SM!GL", 0, {"P1"})) + Frame(Reply("SM!GL", 0, {"P2"})) : both;
    });
    sts6::Connect(peer.device());
    auto [r1, e1] = sts6::Query("SM?GL");
    auto [r2, e2] = sts6::Query("SM?GL");
    sts6::Close();
    EXPECT_EQ(r1.Body, std::vector<std::string>{"P1"}) << network;
    EXPECT_EQ(r2.Body, std::vector<std::string>{"P2"}) << network;
  }
}

// Neither header, payload nor serial line may be assumed to arrive in one read: a frame is
// complete by its length, a serial reply by its carriage return.
TEST_F(Link, ReplyWrittenByteByByteIsReadWhole) {
  for (bool network : {true, false}) {
    Peer peer(
        network ? Peer::Kind::Unix : Peer::Kind::Pty,
        [network](const std::string&) {
          std::string reply = Reply("SM!GL", 0, {"P1", "P2"});
          return network ? Frame(reply) : reply;
        },
        /*byte_by_byte=*/true);
    sts6::Connect(peer.device());
    auto [r, err] = sts6::Query("SM?GL");
    sts6::Close();
    EXPECT_FALSE(err) << err.Text();
    EXPECT_EQ(r.Body, (std::vector<std::string>{"P1", "P2"}));
  }
}

TEST_F(Link, PeerClosingANetworkLinkIsFatal) {
  // The peer is built inside the statement, so it lives and stops in the child that is expected to
  // exit.
  EXPECT_EXIT(
      {
        Peer peer(Peer::Kind::Unix, [](const std::string&) { return std::string(); });
        sts6::Connect(peer.device());
        peer.Stop();
        sts6::Query("SM?GL");
      },
      ::testing::ExitedWithCode(1), "recv error EOF\n");
}

TEST_F(Link, FrameLengthBelowTheHeaderIsFatal) {
  // The size 5 is passed explicitly because the bytes start with a zero. All three bytes that the
  // length promises are there, so it is the length itself that gets refused, not a short read.
  EXPECT_EXIT(
      {
        Peer peer(Peer::Kind::Unix, [](const std::string&) { return std::string("\x00\x03\xED\xF1\x2B", 5); });
        sts6::Connect(peer.device());
        sts6::Query("SM?GL");
      },
      ::testing::ExitedWithCode(1), "recv error frame length 3 is shorter than the 6-byte frame header\n");
}

TEST_F(Link, SerialEndOfStreamLogsAndReturnsWhatCame) {
  Peer peer(Peer::Kind::Pty, [](const std::string&) { return std::string("SM!GL0"); });
  sts6::Connect(peer.device());
  std::string device = peer.device();
  testing::internal::CaptureStderr();
  // The pty reports an error to the reader once the other side is gone.
  std::thread stopper([&] {
    // Query blocks the main thread, so another one stops the peer; the delay leaves time for the
    // command to go out and the six bytes to come back first.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    peer.Stop();
  });
  auto [r, err] = sts6::Query("SM?GL");
  stopper.join();
  std::string log = testsupport::StripLogTimes(testing::internal::GetCapturedStderr());
  EXPECT_EQ(r.Recv, "SM!GL0");
  EXPECT_EQ(err.Text(), R"(reply cut off before its carriage return: "SM!GL0")");
  // rfind from position 0 can match only at the start, so the log must begin with these words.
  EXPECT_EQ(log.rfind("read error", 0), 0u) << log;
}

TEST_F(Link, CommandTooLongForAFrameIsNotSent) {
  Peer peer(Peer::Kind::Unix, nullptr);
  sts6::Connect(peer.device());
  // The x's alone fill the largest payload, so the letters, the tilde, the checksum and the
  // carriage return cannot fit.
  std::string huge = "SM?KL" + std::string(sts6::kMaxPayload, 'x') + "~";
  auto [r, err] = sts6::Query(huge);
  EXPECT_EQ(r.Send, huge);
  EXPECT_NE(err.Text().find("does not fit a network frame"), std::string::npos) << err.Text();
  // The link stays usable.
  auto [r2, err2] = sts6::Query("SM?GL");
  EXPECT_EQ(r2.Status, 30);
  // Only the second command reached the peer: the refused one left no partial frame behind.
  EXPECT_EQ(peer.commands(), std::vector<std::string>{"SM?GL"});
}

TEST(SerialReply, HoldsAtMostWhatAFrameCarries) {
  struct Case {
    std::string bytes;
    // Bytes handed back, the carriage return included. With an error, a full kMaxPayload means an
    // overlong line and less means the stream ended; PutBackInStep tells the two apart by this
    // size.
    size_t length;
    bool error;
  };
  // One short of the limit, so that adding the carriage return lands exactly on it.
  const std::string a(sts6::kMaxPayload - 1, 'A');
  const Case cases[] = {
      {a + "\r", sts6::kMaxPayload, false},                                // the longest reply
      {a + "A\rnext\r", sts6::kMaxPayload, true},                          // one byte more: no reply
      {std::string(3 * sts6::kMaxPayload, 'A'), sts6::kMaxPayload, true},  // endless input stops
      {"short", 5, true},                                                  // end of stream, as before
  };
  for (const Case& c : cases) {
    sts6::Reader reader;
    reader.source = c.bytes;
    auto [line, err] = sts6::readLine(reader);
    EXPECT_EQ(line.size(), c.length);
    EXPECT_EQ(static_cast<bool>(err), c.error) << err.Text();
  }
}

TEST_F(Link, ASerialReplyWithoutEndIsFatal) {
  // 70000 bytes without a carriage return pass the limit of 65529, which is the largest 16-bit
  // length, 65535, less the six header bytes. The child runs this line again and so has a peer of
  // its own.
  Peer peer(Peer::Kind::Pty, [](const std::string&) { return std::string(70000, 'A'); });
  EXPECT_EXIT(
      {
        sts6::Connect(peer.device());
        sts6::Query("SM?GL");
      },
      ::testing::ExitedWithCode(1), "recv error no carriage return in the first 65529 bytes of a reply\n");
}

}  // namespace
