// Unit tests of reading a frame trace: the lines are written in the link's own
// log forms (its escaping and its hex), so a change there shows here.

#include "merik-sim/replay.h"

#include <gtest/gtest.h>

#include "sts6/frame.h"
#include "sts6/link.h"
#include "sts6/sts6.h"

namespace sim {
namespace {

constexpr std::string_view kTime = "2026/01/02 03:04:05 ";

// The trace lines the link writes for one exchange, in serial or network form.
std::string Exchange(std::string_view line, std::string_view reply, bool network) {
  std::string out(kTime);
  if (!network) {
    out += "SEND " + sts6::Printable(line) + "\n";
    out += std::string(kTime) + "RECV " + sts6::Printable(reply) + "\n";
    return out;
  }
  const std::string frame = sts6::EncodeFrame(std::string(line) + "\r");
  out += "SEND " + sts6::Printable(line) + " " + sts6::Hex(frame) + "\n";
  const std::string head = sts6::EncodeFrame(reply).substr(0, sts6::kFrameHeadSize);
  out += std::string(kTime) + "RECV " + sts6::Hex(head) + " " + sts6::Hex(reply) + " " + sts6::Printable(reply) + "\n";
  return out;
}

// Module texts that the serial form escapes: every one must come back byte for byte.
TEST(Replay, RepliesComeBackExactlyFromBothForms) {
  const std::string texts[] = {
      "SM!GL00Pslot1~",
      "SM!GL00Pesc\x1b[1m~",  // a terminal escape
      std::string("SM!GL00Pnul\0x~", 14),
      "SM!GL00Pdel\x7f\xff~",       // DEL and a byte that is not UTF-8
      "SM!GL00Pnbsp\u00a0\u2028~",  // characters that do not print
      "SM!GL00Pback\\slash~",       // a backslash that starts no escape
      "SM!GL00Pa\\nb~",             // a backslash and an "n": the same text as a line feed
      "SM!GL00Pa\nb\\x1b~",         // a line feed and the text of an escape
      "SM!GL00Ptab\t\r~",
  };
  for (bool network : {false, true}) {
    for (const std::string& text : texts) {
      const std::string line = sts6::WithChecksum("SM?KQP" + text.substr(7));
      const std::string reply = sts6::WithChecksum(text) + "\r";
      auto [trace, err] = ParseTrace("other log line\n" + Exchange(line, reply, network) + "a trailing line\n");
      ASSERT_FALSE(err) << err.Text();
      ASSERT_EQ(trace.exchanges.size(), 1u);
      auto [answer, answer_err] = ReplayAnswer(trace, 1, line);
      ASSERT_FALSE(answer_err) << answer_err.Text() << " network=" << network;
      ASSERT_EQ(answer.size(), 1u);
      EXPECT_EQ(answer[0], reply) << "network=" << network << " " << sts6::Printable(text);
    }
  }
}

TEST(Replay, EscapedTextsDecode) {
  struct Case {
    std::string_view shown;
    std::string bytes;
  } cases[] = {
      {"plain", "plain"},
      {R"(\x1b\x7f\xff)", "\x1b\x7f\xff"},
      {R"(\u00a0\U000e0001)", "\u00a0\U000e0001"},
      {R"(\a\b\f\n\r\t\v)", "\a\b\f\n\r\t\v"},
      {R"(\q\x1B\xg0\)", R"(\q\x1B\xg0\)"},  // no escape: upper-case or bad digits, a final backslash
      {R"(\ud800)", R"(\ud800)"},            // a surrogate is no character
  };
  for (const auto& c : cases) EXPECT_EQ(Unescape(c.shown), c.bytes) << c.shown;
}

TEST(Replay, CommandsAreComparedInOrder) {
  const std::string gl = sts6::WithChecksum("SM?GL"), kq = sts6::WithChecksum("SM?KQP1~");
  const std::string text = Exchange(gl, sts6::WithChecksum("SM!GL00P1~") + "\r", false) +
                           Exchange(kq, sts6::WithChecksum("SM!KQ05") + "\r", true) + std::string(kTime) + "SEND " +
                           sts6::WithChecksum("SM?GAN1~") + "\n";
  auto [trace, err] = ParseTrace(text);
  ASSERT_FALSE(err) << err.Text();
  ASSERT_EQ(trace.exchanges.size(), 3u);
  struct Case {
    int number;
    std::string line;
    std::string message;  // empty: answered
  } cases[] = {
      {1, gl, ""},
      {2, kq, ""},
      {2, sts6::WithChecksum("SM?KQP2~"), "command 2 differs from the trace at byte 7: the trace holds \"SM?KQP1~"},
      {1, "SM?GL\x1b", "arrived \"SM?GL\\x1b\""},
      {3, sts6::WithChecksum("SM?GAN1~"), "the trace ends before the reply to command 3 \"SM?GAN1~"},
      {4, gl, "command 4 is past the end of the trace, which holds 3 commands; arrived \"SM?GL"},
  };
  for (const auto& c : cases) {
    auto [answer, answer_err] = ReplayAnswer(trace, c.number, c.line);
    if (c.message.empty()) {
      EXPECT_FALSE(answer_err) << answer_err.Text();
      ASSERT_EQ(answer.size(), 1u);
      EXPECT_EQ(answer[0], trace.Reply(trace.exchanges[static_cast<size_t>(c.number) - 1], 0));
    } else {
      EXPECT_NE(answer_err.Text().find(c.message), std::string::npos) << answer_err.Text();
      EXPECT_EQ(answer_err.Text().find('\n'), std::string::npos);
    }
  }
}

TEST(Replay, ATraceOutOfOrderIsRefusedAtItsLine) {
  const std::string send = std::string(kTime) + "SEND SM?GL6991\n", recv = std::string(kTime) + "RECV SM!GL00\r\n";
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {"no time SEND x\n" + recv, "line 2: a reply with no command before it"},
      {send + send, "line 2: a second command before the reply to the one before it"},
  };
  for (const auto& c : cases) {
    auto [trace, err] = ParseTrace(c.text);
    EXPECT_EQ(err.Text(), c.message);
  }
}

// What a mail program or an editor does to a trace's line ends, in both
// forms, and a cut serial reply (the link's "read error" line before it):
// every reading gives the replies the link read, or a line that says what
// was found.
TEST(Replay, ConvertedLineEndsReadAsTheLinkWroteThem) {
  const std::string gl = sts6::WithChecksum("SM?GL"), reply = sts6::WithChecksum("SM!GL00P1~") + "\r";
  const std::string cut = std::string(kTime) + "SEND " + gl + "\n" + std::string(kTime) + "read errorEOF\n" +
                          std::string(kTime) + "RECV SM!GL00P\n";
  for (bool network : {false, true}) {
    const std::string original = Exchange(gl, reply, network) + "other\n";
    std::string crlf_naive, crlf_kept, no_cr;
    for (char c : original) {
      if (c == '\n') crlf_naive += '\r';
      crlf_naive += c;
    }
    for (size_t i = 0; i < original.size(); ++i) {
      if (original[i] == '\n' && (i == 0 || original[i - 1] != '\r')) crlf_kept += '\r';
      crlf_kept += original[i];
    }
    for (char c : original)
      if (c != '\r') no_cr += c;
    for (const std::string& text : {original, crlf_naive, crlf_kept, no_cr}) {
      SCOPED_TRACE(sts6::Printable(text));
      auto [trace, err] = ParseTrace(text);
      ASSERT_FALSE(err) << err.Text();
      auto [answer, answer_err] = ReplayAnswer(trace, 1, gl);
      ASSERT_FALSE(answer_err) << answer_err.Text();
      ASSERT_EQ(answer.size(), 1u);
      EXPECT_EQ(answer[0], reply);
    }
  }
  for (const std::string& text : {cut, [&] {
                                    std::string crlf;
                                    for (char c : cut) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
                                    return crlf;
                                  }()}) {
    auto [trace, err] = ParseTrace(text);
    ASSERT_FALSE(err) << err.Text();
    auto [answer, answer_err] = ReplayAnswer(trace, 1, gl);
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(answer[0], "SM!GL00P") << "a reply that broke off keeps its missing CR";
  }
  const std::string mixed = Exchange(gl, reply, false) + std::string(kTime) + "SEND " + gl + "\r\n";
  EXPECT_EQ(ParseTrace(mixed).second.Text(),
            "line 3: the trace's line ends are mixed, some CR LF and some LF alone: ask for the file as the program "
            "wrote it");
}

// A serial session out of step: the link read a reply to another command,
// said it discarded it, and read on. Both go out again, in their order.
TEST(Replay, ADiscardedReplyIsSentAgainInItsPlace) {
  const std::string gl = sts6::WithChecksum("SM?GL");
  const std::string stale = sts6::WithChecksum("SM!KQ00ACTIVE~") + "\r", own = sts6::WithChecksum("SM!GL00P1~") + "\r";
  const std::string text = Exchange(gl, stale, false) + std::string(kTime) +
                           "discarded a reply to another command: \"" + stale + "\"\n" + std::string(kTime) + "RECV " +
                           own + "\n";
  auto [trace, err] = ParseTrace(text);
  ASSERT_FALSE(err) << err.Text();
  auto [answer, answer_err] = ReplayAnswer(trace, 1, gl);
  ASSERT_FALSE(answer_err) << answer_err.Text();
  ASSERT_EQ(answer.size(), 2u);
  EXPECT_EQ(answer[0], stale);
  EXPECT_EQ(answer[1], own);
  // Without the link's word a second reply is out of order.
  EXPECT_EQ(ParseTrace(Exchange(gl, stale, false) + std::string(kTime) + "RECV " + own + "\n").second.Text(),
            "line 3: a reply with no command before it");
}

// Every size is checked before the text is decoded: a reply line far longer
// than any frame, full of escapes and with a wrong checksum, is refused at
// once; one just within the limit with escapes that read two ways is still
// read in linear time.
TEST(Replay, SizesAreCheckedBeforeDecoding) {
  const std::string send = std::string(kTime) + "SEND SM?GL6991\n";
  std::string escapes;
  while (escapes.size() < (size_t{16} << 20)) escapes += "\\x1b";
  const std::string huge = send + std::string(kTime) + "RECV SM!GL00P" + escapes + "~0000\r\n";
  EXPECT_EQ(ParseTrace(huge).second.Text(), "line 2: a reply longer than a network frame carries");
  const std::string ambiguous = "SM!GL00P" + std::string(60000, 'a') + "\\n\\t\\r\\a\\b\\f\\v\\n\\t\\r~0000\r";
  std::string many = send;
  for (int i = 0; i < 200; ++i)
    many += std::string(kTime) + "RECV " + ambiguous + "\n" + std::string(kTime) + "SEND SM?GL6991\n";
  auto [trace, err] = ParseTrace(many);
  EXPECT_TRUE(err.Text() == "" || err.Text().find("escapes read two ways") != std::string::npos) << err.Text();
}

}  // namespace
}  // namespace sim
