// merik-keyreq end to end: the real program against a scripted module.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "armor/armor.h"
#include "tests/testsupport.h"

namespace {

using testsupport::Peer;
using testsupport::Reply;
using testsupport::StripLogTimes;

// Runs the real merik-keyreq, which reads an armored public key file, sends the key in one SM?KC
// command and prints the request text of the reply as an armored record. KeyFile, Request and
// Module build the inputs around this key, whose 83 characters make file lines of 40, 40 and 3.
// Module knows the exact command for it, so a key altered on the way gets no request back. Besides
// status and output, the tests check peer.commands(), which tells a failure before sending from
// one after it.
const std::string kKey = "MIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8AMIIBCgKCAQEAu1SU1LfVLPHCozMxH2Mo4lgOEePzNm0tRgeLezV";

// An armored public key file with LF line ends and body lines of 40 bytes.
std::string KeyFile(const std::string& key) {
  std::string text = "--STS:KMC.PUBLIC.KEY BEGINS--\n";
  for (size_t i = 0; i < key.size(); i += 40) text += key.substr(i, 40) + "\n";
  return text + "--STS:KMC.PUBLIC.KEY ENDS--\n";
}

// A request of `n` bytes, with no white space.
std::string Request(size_t n) {
  std::string request;
  // The alphabet repeats, so a lost or moved byte shows. Byte 64 is 'A' + 64 % 26 = 'A' + 12, an
  // M.
  for (size_t i = 0; i < n; ++i) request += static_cast<char>('A' + i % 26);
  return request;
}

// The module answers the request command for kKey with the given request text.
Peer::Answer Module(const std::string& request, bool network) {
  // The request text is the second field, behind its leading P.
  return testsupport::Table({{"SM?KCP" + kKey + "~", {"N1", "P" + request}}}, network);
}

// A working directory whose settings name the peer.
struct Workdir {
  testsupport::TempDir dir;
  // The peer must be up first, as its device name is written into the settings here.
  explicit Workdir(const Peer& peer, const std::string& extra = "") {
    testsupport::WriteSettings(dir, "device = \"" + peer.device() + "\"\n" + extra);
  }
  // Runs in dir, where the settings are; the first of args takes the place of the key file.
  testsupport::Result Keyreq(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {testsupport::Bin("merik-keyreq")};
    argv.insert(argv.end(), args.begin(), args.end());
    return testsupport::Run(argv, dir.path());
  }
};

// Armor lines hold 64 bytes: 64 fill one line, 65 leave one byte for a second, and 0 still give an
// empty line. In that last case the field is a bare "P", which counts as an empty request, unlike
// the wholly empty field in AReplyWithoutRequestTextIsAnError.
TEST(Keyreq, PrintsTheArmoredRequestByteForByte) {
  struct Case {
    size_t request;
    std::string body_lines;
  };
  const std::string r64 = Request(64), r65 = Request(65);
  for (const Case& c :
       std::vector<Case>{{64, r64 + "\r\n"}, {65, r65.substr(0, 64) + "\r\n" + r65.substr(64) + "\r\n"}, {0, "\r\n"}}) {
    SCOPED_TRACE(testing::Message() << "request of " << c.request << " bytes");
    Peer peer(Peer::Kind::Unix, Module(Request(c.request), true));
    Workdir work(peer);
    auto result = work.Keyreq({work.dir.Write("kmc.pub", KeyFile(kKey))});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    // The lines before the end line close with CR LF, the end line with a bare line feed.
    EXPECT_EQ(result.out, "--STS:VKLOAD.REQ.1 BEGINS--\r\n" + c.body_lines + "--STS:VKLOAD.REQ.1 ENDS--\n");
    EXPECT_EQ(peer.commands(), std::vector<std::string>{"SM?KCP" + kKey + "~"});
  }
}

TEST(Keyreq, UntidyKeyFilesSendTheSameKey) {
  const std::string k1 = kKey.substr(0, 30), k2 = kKey.substr(30, 30), k3 = kKey.substr(60);
  // The shorter name PK in the begin line is accepted too. White space beyond ASCII is trimmed as
  // well: C2 A0 is a no-break space, C2 85 a next-line character and E3 80 80 an ideographic
  // space. Without an end line the key runs to the end of the file.
  const std::vector<std::pair<const char*, std::string>> files = {
      {"crlf", "--STS:PK BEGINS--\r\n" + k1 + "\r\n" + k2 + "\r\n" + k3 + "\r\n--STS:PK ENDS--\r\n"},
      {"indented and blank lines",
       "  --STS:PK BEGINS--\n\n\t" + k1 + "  \n\n   \n" + k2 + "\n " + k3 + "\n--STS:PK ENDS--\n"},
      {"unicode white space",
       "--STS:PK BEGINS--\xC2\xA0\n\xC2\x85" + k1 + "\n" + k2 + "\xE3\x80\x80\n" + k3 + "\n--STS:PK ENDS--"},
      {"no end line", "--STS:PK BEGINS--\n" + k1 + "\n" + k2 + "\n" + k3},
      {"text after the end line", "--STS:PK BEGINS--\n" + k1 + k2 + k3 + "\n--STS:PK ENDS--\nnot key\n"},
  };
  Peer peer(Peer::Kind::Unix, Module(Request(10), true));
  Workdir work(peer);
  for (const auto& [name, text] : files) {
    auto result = work.Keyreq({work.dir.Write("kmc.pub", text)});
    EXPECT_EQ(result.status, 0) << name << ": " << result.err;
    EXPECT_EQ(result.out, "--STS:VKLOAD.REQ.1 BEGINS--\r\n" + Request(10) + "\r\n--STS:VKLOAD.REQ.1 ENDS--\n") << name;
  }
  // One command per file, all equal: however the key was broken up, the pieces join to the same 83
  // characters.
  EXPECT_EQ(peer.commands(), std::vector<std::string>(files.size(), "SM?KCP" + kKey + "~"));
}

TEST(Keyreq, KeyCharactersOutsideThePrintableRangeAreNotSent) {
  Peer peer(Peer::Kind::Unix, Module(Request(3), true));
  Workdir work(peer);
  // The four added bytes, "~", DEL and the two of an accented letter, are dropped without an
  // error. A "~" let through would end the key field early, since that character closes it.
  auto result = work.Keyreq({work.dir.Write("kmc.pub", KeyFile(kKey + "~\x7F\xC3\xA9"))});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(peer.commands(), std::vector<std::string>{"SM?KCP" + kKey + "~"});
}

TEST(Keyreq, TheSecondArgumentIsIgnored) {
  Peer peer(Peer::Kind::Unix, Module(Request(3), true));
  Workdir work(peer);
  // The second path does not exist, so an attempt to read it would fail.
  auto result = work.Keyreq({work.dir.Write("kmc.pub", KeyFile(kKey)), "/nonexistent/other"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(peer.commands().size(), 1u);
}

// The name as invoked; one that does not print as itself is shown escaped.
TEST(Keyreq, UsageNamesTheProgramAsInvoked) {
  // The leading ./ is part of the name as invoked. ESC is shown as \x1b and BEL as \a.
  const std::pair<std::string, std::string> cases[] = {{"kr", "./kr"}, {"k\x1b]0;x\x07r", R"("./k\x1b]0;x\ar")"}};
  for (const auto& [name, shown] : cases) {
    // A live peer is needed though nothing is sent: without one the run ends in the connection
    // error, not the usage line.
    Peer peer(Peer::Kind::Unix, Module(Request(3), true));
    Workdir work(peer);
    // The link gives the program another argv[0]. Without it there is nothing to run, so a failure
    // ends the test here.
    ASSERT_EQ(::symlink(testsupport::Bin("merik-keyreq").c_str(), (work.dir.path() + "/" + name).c_str()), 0);
    auto result = testsupport::Run({"./" + name}, work.dir.path());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "usage: " + shown + " public-key.txt\n");
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(peer.commands().empty());
  }
}

// Neither a module nor an argument is there, and the missing module is what gets reported.
TEST(Keyreq, AnUnreachableModuleComesBeforeTheUsage) {
  testsupport::TempDir dir;
  testsupport::WriteSettings(dir, "device = \"" + dir.path() + "/no-module\"\n");
  auto result = testsupport::Run({testsupport::Bin("merik-keyreq")}, dir.path());
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(StripLogTimes(result.err), "expected serial device or unix domain socket " + dir.path() + "/no-module\n");
}

// A refusal is the three-line entry (status, command, reply); any other failure
// names its cause in one line, never a status of 0 that reads as success.
TEST(Keyreq, AFailedRequestNamesItsCause) {
  struct Case {
    const char* name;
    std::string reply;
    std::string said;  // after "error can't create the request: "
  };
  // This refusal carries a request text as well; the status decides, so it must not be printed as
  // a record.
  const std::string refused = Reply("SM!KC", 30, {"N1", "PREQ"});
  // AB stands in the status place but is not read as a status. "SM!K" ends before the identifier
  // is complete. The malformed reply has status 00, yet without its closing part it is not taken
  // for success.
  const std::vector<Case> cases = {
      {"non-zero status", refused, "30\nSM?KCP" + kKey + "~\n" + refused},
      {"status that does not read", "SM!KCAB~1234\r", "undefined error: AB: SM!KCAB~1234\r"},
      {"no reply", "", "the module sent no reply"},
      {"too short", "SM!K\r", R"(reply too short for identifier and status: "SM!K\r")"},
      {"malformed", "SM!KC00N1~PVKREQ1\r",
       R"(malformed reply: it does not end in "~", four hexadecimal digits and a carriage return: "SM!KC00N1~PVKREQ1\r")"},
  };
  for (const Case& c : cases) {
    // Answers whatever command arrives with the case's own bytes, so broken replies can be sent
    // too. Frame is needed because a Unix peer uses the network framing.
    Peer peer(Peer::Kind::Unix, [&](const std::string&) { return testsupport::Frame(c.reply); });
    Workdir work(peer);
    auto result = work.Keyreq({work.dir.Write("kmc.pub", KeyFile(kKey))});
    EXPECT_EQ(result.status, 1) << c.name;
    EXPECT_EQ(result.out, "") << c.name;
    EXPECT_EQ(StripLogTimes(result.err), "error can't create the request: " + c.said + "\n") << c.name;
  }
}

TEST(Keyreq, AFailedRequestNeverPassesControlCharactersToTheTerminal) {
  const std::string reply = Reply("SM!KC", 30, {"P\x1b]0;owned\x07\x1b[2J"});
  Peer peer(Peer::Kind::Unix, [&](const std::string&) { return testsupport::Frame(reply); });
  Workdir work(peer);
  auto result = work.Keyreq({work.dir.Write("kmc.pub", KeyFile(kKey))});
  EXPECT_EQ(result.status, 1);
  // The first 8 characters (SM!KC, 30, P) and the last 6 ("~", four digits, carriage return) stay
  // as sent; what lies between is escaped.
  std::string escaped = reply.substr(0, 8) + R"(\x1b]0;owned\a\x1b[2J)" + reply.substr(reply.size() - 6);
  EXPECT_EQ(StripLogTimes(result.err), "error can't create the request: 30\nSM?KCP" + kKey + "~\n" + escaped + "\n");
  EXPECT_EQ(result.err.find('\x1b'), std::string::npos);
}

// The parts around the key take 5 + 1 + 1 + 4 + 1 = 12 bytes, so a frame of 65529 has room for a
// key of 65517. The 70000 characters are first cut to 65534, which is still 17 too many, and the
// command is refused unsent.
TEST(Keyreq, AKeyTooLongForANetworkFrameIsOneLineWithTheReason) {
  Peer peer(Peer::Kind::Unix, Module(Request(3), true));
  Workdir work(peer);
  auto result = work.Keyreq({work.dir.Write("kmc.pub", KeyFile(std::string(70000, 'K')))});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  // PrStr keeps 65534 characters: "SM?KC", "P", the key, "~", checksum and CR.
  EXPECT_EQ(StripLogTimes(result.err),
            "error can't create the request: command of 65546 bytes does not fit a network frame of at most "
            "65529 bytes\n");
  EXPECT_TRUE(peer.commands().empty());
}

TEST(Keyreq, AReplyWithoutRequestTextIsAnError) {
  // No fields, the number alone, and a second field lacking even its P. An empty record would pass
  // for a request, so the three have to fail.
  for (const std::vector<std::string>& fields : std::vector<std::vector<std::string>>{{}, {"N1"}, {"N1", ""}}) {
    Peer peer(Peer::Kind::Unix, testsupport::Table({{"SM?KCP" + kKey + "~", fields}}, true));
    Workdir work(peer);
    auto result = work.Keyreq({work.dir.Write("kmc.pub", KeyFile(kKey))});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    std::string log = StripLogTimes(result.err);
    EXPECT_TRUE(log.starts_with("error can't create the request: reply carries no request text: sts6.Response{"))
        << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  }
}

// A request is one field of printable text: one that holds a character that
// does not print is refused, nothing reaches standard output.
TEST(Keyreq, ARequestWithControlCharactersIsRefused) {
  struct Case {
    std::string name, request;
    // Counted in bytes, not characters: in the last case the accented letter takes bytes 2 and 3,
    // which puts the escape at 4.
    size_t offset;
  };
  // The override literal is split because a hex escape takes in as many hex digits as follow, and
  // the e of "evil" is one. Byte 9B appears twice: after C2 it forms a C1 control, alone it is not
  // valid UTF-8.
  const Case cases[] = {
      {"escape sequence", "ABC\x1b[2JDEF", 3},
      {"delete", "AB\x7f", 2},
      {"tab", "A\tB", 1},
      {"carriage return", "A\rB", 1},
      {"C1 control", "ABCD\xC2\x9B", 4},
      {"right-to-left override",
       "AB\xE2\x80\xAE"
       "evil",
       2},
      {"zero-width space", "AB\xE2\x80\x8Bx", 2},
      {"a byte that is not UTF-8", "AB\x9B[2J", 2},
      {"after a printable letter of two bytes", "AB\xC3\xA9\x1b", 4},
  };
  for (const Case& c : cases) {
    Peer peer(Peer::Kind::Unix, Module(c.request, true));
    Workdir work(peer);
    auto result = work.Keyreq({work.dir.Write("kmc.pub", KeyFile(kKey))});
    EXPECT_EQ(result.status, 1) << c.name;
    EXPECT_EQ(result.out, "") << c.name;
    EXPECT_EQ(StripLogTimes(result.err),
              "error can't create the request: the request text holds a character that does not print at byte "
              "offset " +
                  std::to_string(c.offset) + "\n")
        << c.name;
  }
}

// The armored record must read back as the request the module made: "--STS:"
// where a line of the record starts would end the record there, and white
// space at a line's edge would be trimmed away.
TEST(Keyreq, ARequestThatWouldNotReadBackFromItsRecordIsRefused) {
  const std::string at_mark = "error can't create the request: the request text holds \"--STS:\" at byte offset ";
  const std::string blank =
      "error can't create the request: the request text has white space at the edge of an armor line, which reading "
      "the record back would drop\n";
  struct Case {
    std::string name, request, said;  // said empty: printed
  };
  // With 64 bytes to a line, byte 64 starts the second one, so a mark there is refused while the
  // one at byte 2 is printed. In the last case the blank is byte 63, the end of the first line.
  const Case cases[] = {
      {"at the start", "--STS:VKLOAD.REQ.1 ENDS--", at_mark + "0, where it would start an armor line\n"},
      {"at the second line", std::string(64, 'A') + "--STS:X", at_mark + "64, where it would start an armor line\n"},
      {"inside a line", "AB--STS:CD" + std::string(60, 'A'), ""},
      {"a blank starting a line", std::string(64, 'A') + " B", blank},
      {"a blank ending a line", std::string(63, 'A') + " B", blank},
  };
  for (const Case& c : cases) {
    Peer peer(Peer::Kind::Unix, Module(c.request, true));
    Workdir work(peer);
    auto result = work.Keyreq({work.dir.Write("kmc.pub", KeyFile(kKey))});
    if (c.said.empty()) {
      EXPECT_EQ(result.status, 0) << c.name << ": " << result.err;
      // prArmor returns the record without a final line feed, which the program adds.
      EXPECT_EQ(result.out, armor::prArmor("VKLOAD.REQ.1", c.request) + "\n") << c.name;
    } else {
      EXPECT_EQ(result.status, 1) << c.name;
      EXPECT_EQ(result.out, "") << c.name;
      EXPECT_EQ(StripLogTimes(result.err), c.said) << c.name;
    }
  }
}

TEST(Keyreq, AKeyFileWithoutKeyIsReportedBeforeAnythingIsSent) {
  Peer peer(Peer::Kind::Unix, Module(Request(3), true));
  Workdir work(peer);
  const std::string& d = work.dir.path();
  struct Case {
    std::string file;
    std::string log;
  };
  // The files are written while this list is built, before the first run. A path that cannot be
  // read gives the system's reason; a readable file without a key has its own message. A blank
  // line ahead of the begin line spoils the file, although blank lines within the body are
  // skipped.
  const std::vector<Case> cases = {
      {d + "/missing.pub", "can't read public key file \"" + d + "/missing.pub\": No such file or directory\n"},
      {d, "can't read public key file \"" + d + "\": Is a directory\n"},
      {work.dir.Write("blank-first.pub", std::string("\n").append(KeyFile(kKey))),
       "no armored public key in file \"" + d + "/blank-first.pub\"\n"},
      {work.dir.Write("plain.pub", kKey + "\n"), "no armored public key in file \"" + d + "/plain.pub\"\n"},
      {work.dir.Write("empty-body.pub", "--STS:PK BEGINS--\n \n--STS:PK ENDS--\n"),
       "no armored public key in file \"" + d + "/empty-body.pub\"\n"},
      {work.dir.Write("empty.pub", ""), "no armored public key in file \"" + d + "/empty.pub\"\n"},
      // Names that do not print are shown escaped, as the device text is.
      {d + "/new\nline.pub", "can't read public key file \"" + d + "/new\\nline.pub\": No such file or directory\n"},
      {d + "/\x1b[2J\xff.pub",
       "can't read public key file \"" + d + "/\\x1b[2J\\xff.pub\": No such file or directory\n"},
      {work.dir.Write("tab\tand\rreturn.pub", ""),
       "no armored public key in file \"" + d + "/tab\\tand\\rreturn.pub\"\n"},
  };
  for (const Case& c : cases) {
    auto result = work.Keyreq({c.file});
    EXPECT_EQ(result.status, 1) << c.file;
    EXPECT_EQ(result.out, "") << c.file;
    EXPECT_EQ(StripLogTimes(result.err), c.log);
  }
  // The program connects before it looks at the key file, but no command may follow.
  EXPECT_TRUE(peer.commands().empty());
}

TEST(Keyreq, AFailedWriteToStandardOutputIsReported) {
  Peer peer(Peer::Kind::Unix, Module(Request(3), true));
  Workdir work(peer);
  // The shell puts standard output on /dev/full, then becomes the program.
  auto result = testsupport::Run({"/bin/sh", "-c", "exec \"$0\" \"$@\" >/dev/full", testsupport::Bin("merik-keyreq"),
                                  work.dir.Write("kmc.pub", KeyFile(kKey))},
                                 work.dir.path());
  // The module did its part, but a request that was not written out must not end as a success.
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(StripLogTimes(result.err), "can't write the request to standard output: No space left on device\n");
}

TEST(Keyreq, WorksOverTcpAndASerialLine) {
  for (Peer::Kind kind : {Peer::Kind::Tcp, Peer::Kind::Pty}) {
    // The serial line goes without the network framing, so the answer is built to suit the kind.
    // Byte 64 of the request, the M, stands alone on the second line on both transports.
    Peer peer(kind, Module(Request(65), kind != Peer::Kind::Pty));
    Workdir work(peer);
    auto result = work.Keyreq({work.dir.Write("kmc.pub", KeyFile(kKey))});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "--STS:VKLOAD.REQ.1 BEGINS--\r\n" + Request(64) + "\r\nM\r\n--STS:VKLOAD.REQ.1 ENDS--\n");
    EXPECT_EQ(peer.commands(), std::vector<std::string>{"SM?KCP" + kKey + "~"});
  }
}

}  // namespace
