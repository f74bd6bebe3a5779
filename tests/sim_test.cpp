// End-to-end tests of merik-sim: the real program on each transport, spoken to
// through the programs' own module link or through raw sockets and a raw pty.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <sstream>

#include <gtest/gtest.h>

#include "base/read.h"
#include "crc16/crc16.h"
#include "sts6/sts6.h"
#include "tests/sim_process.h"
#include "tests/testsupport.h"

namespace {

using testsupport::Sim;
using testsupport::TempDir;
using Clock = std::chrono::steady_clock;

// A command line as the programs send it: command, checksum digits, CR.
std::string Line(std::string_view command) { return std::string(command) + crc16::ChecksumText(command) + "\r"; }

// The file's content; empty when it cannot be read.
std::string ReadFile(const std::string& path) { return base::ReadFile(path).first; }

// lstat looks at the link itself, not its target. A serial link left behind after the simulator
// has gone points at nothing, and stat would report it as missing, so the shutdown checks would
// pass although the link is still there.
bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// A raw client over a socket or the pty link, reading with time limits.
class Raw {
 public:
  explicit Raw(const std::string& address) {
    if (address.find(':') != std::string::npos) {
      sockaddr_in sa{};
      sa.sin_family = AF_INET;
      sa.sin_port = htons(std::stoi(address.substr(address.rfind(':') + 1)));
      inet_pton(AF_INET, address.substr(0, address.rfind(':')).c_str(), &sa.sin_addr);
      fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) throw std::runtime_error("connect");
      return;
    }
    struct stat st {};
    // stat follows the link, unlike the lstat in Exists, so a link to a pty shows up here as the
    // character device it leads to.
    stat(address.c_str(), &st);
    if (S_ISCHR(st.st_mode)) {
      // O_NOCTTY keeps the pty from becoming the controlling terminal of the test process, where a
      // hang-up of the line could reach the tests as a signal.
      fd_ = open(address.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
      termios tio{};
      tcgetattr(fd_, &tio);
      // Raw mode turns off echo, line editing and the translation of CR to newline. Replies end in
      // CR and are compared byte for byte, so a line left in its default mode would change them on
      // the way in.
      cfmakeraw(&tio);
      tcsetattr(fd_, TCSANOW, &tio);
      return;
    }
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    // sa was zeroed above, so copying at most one byte less than the array holds leaves the
    // terminating zero in place.
    std::strncpy(sa.sun_path, address.c_str(), sizeof sa.sun_path - 1);
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) throw std::runtime_error("connect");
  }
  ~Raw() { close(fd_); }
  // A write may take only part of the bytes, so the loop goes on with what is left. The ASSERT
  // returns from this helper alone: the test is marked as failed, but the caller goes on to its
  // next statement.
  void Write(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = write(fd_, bytes.data(), bytes.size());
      ASSERT_GT(n, 0) << std::strerror(errno);
      bytes.remove_prefix(n);
    }
  }
  // Writes `bytes` over and over until the channel takes no more: the peer stopped reading.
  void Flood(std::string_view bytes) {
    // Without O_NONBLOCK a blocking write of the large blob would hang as soon as the peer stops
    // reading, and the poll below would never get to notice it. The flag stays set on this
    // descriptor afterwards.
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
    auto deadline = Clock::now() + std::chrono::seconds(5);
    std::string blob;
    for (int i = 0; i < 1000; ++i) blob += bytes;
    while (Clock::now() < deadline) {
      pollfd p{fd_, POLLOUT, 0};
      if (poll(&p, 1, 200) <= 0) return;  // nothing taken for 200 ms: both buffers are full
      // A short write is not continued: the next round starts the blob again from its beginning,
      // so a command may be cut in the middle. That does not matter here, where only the filling
      // of the buffers counts. EAGAIN means full for the moment and leads back to poll.
      if (write(fd_, blob.data(), blob.size()) < 0 && errno != EAGAIN) return;
    }
  }
  // Reads until `want` bytes, end of stream or 5 s; `eof` tells whether the stream ended.
  std::string Read(size_t want, bool* eof = nullptr) {
    // Each read asks for no more than is still missing, so bytes of a following reply stay in the
    // channel for the next call. With `want` at 9000 the requests are at most 4096, 4096 and 808
    // bytes if each is filled.
    std::string got;
    auto deadline = Clock::now() + std::chrono::seconds(5);
    if (eof) *eof = false;
    while (got.size() < want && Clock::now() < deadline) {
      pollfd p{fd_, POLLIN, 0};
      // The short poll only paces the loop: a quiet channel sends it back to the deadline check
      // every 50 ms. When the deadline passes, the caller gets the bytes read so far and `eof`
      // stays false.
      if (poll(&p, 1, 50) <= 0) continue;
      char buf[4096];
      ssize_t n = read(fd_, buf, std::min(sizeof buf, want - got.size()));
      // A read error counts as the end of the stream, just like a read of zero bytes. `eof` is not
      // set when `want` bytes arrived first, even if the peer closes right behind them.
      if (n <= 0) {
        if (eof) *eof = true;
        break;
      }
      got.append(buf, n);
    }
    return got;
  }
  // Reads until the text read ends with `suffix`, the stream ends, or 5 s pass.
  std::string ReadUntil(std::string_view suffix) {
    // Reading one byte at a time stops exactly behind the first place where the suffix appears, so
    // whatever follows it is left for the next read.
    std::string got;
    auto deadline = Clock::now() + std::chrono::seconds(5);
    while (!got.ends_with(suffix) && Clock::now() < deadline) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      char c;
      if (read(fd_, &c, 1) <= 0) break;
      got += c;
    }
    return got;
  }
  // True when the stream ends within 5 s with no more bytes.
  bool Ends() {
    // Asking for a single byte tells three cases apart: a byte that arrives makes the result
    // false, a timeout leaves `eof` false, and only a stream that ends empty gives true.
    bool eof = false;
    std::string rest = Read(1, &eof);
    return eof && rest.empty();
  }

 private:
  int fd_ = -1;
};

// A reply the simulator writes: id, status, fields, checksum, CR.
std::string Reply(std::string_view id, int status, const std::vector<std::string>& fields) {
  return testsupport::Reply(id, status, fields);
}

enum class Kind { Unix, Tcp, Serial };

// For Unix and Serial the second element must stay the path the simulator creates, because
// AnswersEachCommandAndStopsCleanly takes it from there to check its removal. Port 0 lets the
// system choose a free TCP port, so a test has to connect to the simulator's address() and not to
// this argument.
std::vector<std::string> TransportArgs(Kind kind, const TempDir& dir) {
  switch (kind) {
    case Kind::Unix: return {"--unix", dir.path() + "/sim.sock"};
    case Kind::Tcp: return {"--tcp", "127.0.0.1:0"};
    case Kind::Serial: return {"--serial", dir.path() + "/ttySIM"};
  }
  return {};
}

// The result becomes the last part of the test's name, as in
// Sim/Transports.RefusedCommandsKeepTheLinkUsable/Tcp. GoogleTest accepts only letters, digits and
// underscores there, and the names must differ from each other.
std::string KindName(Kind kind) { return kind == Kind::Unix ? "Unix" : kind == Kind::Tcp ? "Tcp" : "Serial"; }

class SimTest : public ::testing::Test {
 protected:
  // No test may hang: a stuck one is ended by the alarm and fails.
  void SetUp() override { alarm(60); }
  // The sts6 link belongs to the whole process, not to a test object, so it is closed here to keep
  // it from leaking into the next test. This also runs after tests that never connected. The alarm
  // is cancelled last, so that a close that hangs is still ended by it.
  void TearDown() override {
    sts6::Close();
    alarm(0);
  }
  // GoogleTest builds a new fixture for each test, so each has a directory of its own. A Sim
  // declared in a test body is destroyed before this member, while its socket, link and record
  // still have their directory.
  TempDir dir_;
};

class Transports : public SimTest, public ::testing::WithParamInterface<Kind> {};

// Every command the programs rely on, over each transport, twice in a row (the
// second connection is accepted once the first is closed); then a clean stop.
TEST_P(Transports, AnswersEachCommandAndStopsCleanly) {
  std::vector<std::string> args = TransportArgs(GetParam(), dir_);
  args.push_back(testsupport::Source("examples/sim-keys.toml"));
  Sim sim(args);
  ASSERT_TRUE(sim.ready()) << sim.log();
  for (int round = 0; round < 2; ++round) {
    sts6::Connect(sim.address());
    auto [gl, gl_err] = sts6::Query("SM?GL");
    ASSERT_FALSE(gl_err) << gl_err.Text();
    EXPECT_EQ(gl.ID, "SM!GL");
    EXPECT_EQ(gl.Body, (std::vector<std::string>{"P1", "P2", "P3"}));

    auto [kq, kq_err] = sts6::Query("SM?KQ%s~", {sts6::PrStr("1")});
    ASSERT_FALSE(kq_err) << kq_err.Text();
    // A slot's answer is six fields about the slot and then one per key. Slot 1 holds the keys 1
    // to 3, so 6 + 3 = 9, and the key numbers start at index 6. The pending slot queried below has
    // no keys and answers with the six alone.
    ASSERT_EQ(kq.Body.size(), 9u);
    EXPECT_EQ(kq.Body[0], "ACTIVE");
    EXPECT_EQ(kq.Body[1], "PKMC-NORTH01");
    EXPECT_EQ(std::vector<std::string>(kq.Body.begin() + 6, kq.Body.end()),
              (std::vector<std::string>{"N1", "N2", "N3"}));

    auto [ga, ga_err] = sts6::Query("SM?GA%s~", {sts6::PrInt(2)});
    ASSERT_FALSE(ga_err) << ga_err.Text();
    ASSERT_EQ(ga.Body.size(), 1u);
    EXPECT_TRUE(ga.Body[0].starts_with("PACT20140101T000000Z;BDT20140101T000000Z;CLM0;DKG04;IUT20450101T000000Z;"
                                       "KEN255;KRN2;KSLKMC-NORTH01;KTC2;SGC123456;ULM0;KCV"))
        << ga.Body[0];
    EXPECT_TRUE(ga.Body[0].ends_with(";END")) << ga.Body[0];

    auto [kc, kc_err] = sts6::Query("SM?KC%s~", {sts6::PrStr("public key")});
    ASSERT_FALSE(kc_err) << kc_err.Text();
    ASSERT_EQ(kc.Body.size(), 2u);
    EXPECT_TRUE(kc.Body[1].starts_with("PVKREQ1;MOD=MERIKSIM0001;KMC=KMC-")) << kc.Body[1];

    auto [pending, pending_err] = sts6::Query("SM?KQ%s~", {sts6::PrStr("3")});
    ASSERT_FALSE(pending_err);
    EXPECT_EQ(pending.Body.size(), 6u);
    EXPECT_EQ(pending.Body[0], "PENDING");
    sts6::Close();
  }
  // TCP leaves nothing in the file system, so its path stays empty and both existence checks are
  // skipped.
  std::string path = GetParam() == Kind::Tcp ? "" : args[1];
  if (!path.empty()) {
    EXPECT_TRUE(Exists(path));
  }
  EXPECT_EQ(sim.Stop(), 0) << sim.log();
  if (!path.empty()) {
    EXPECT_FALSE(Exists(path)) << "the socket or link is removed at shutdown";
  }
}

// Refused commands get their status, and the connection goes on working.
TEST_P(Transports, RefusedCommandsKeepTheLinkUsable) {
  // No key file is given, so the simulator has no slots or keys. N12 and Pnone are well-formed
  // arguments that name nothing, and get 6 and 5. Nx is no number and P12 carries the letter of a
  // string field, so both get 4.
  Sim sim(TransportArgs(GetParam(), dir_));
  ASSERT_TRUE(sim.ready()) << sim.log();
  sts6::Connect(sim.address());
  struct Case {
    std::string format;
    std::string arg;  // unused by a format without "%s"
    int status;
  } cases[] = {
      {"SM?ZZ", "", 3},       {"SM?GA%s~", "N12", 6},   {"SM?GA%s~", "Nx", 4},
      {"SM?GA%s~", "P12", 4}, {"SM?KQ%s~", "Pnone", 5}, {"SM?KR%s~", "Pnot a slot request", 7},
      {"SM?KF~", "", 4},
  };
  for (const auto& c : cases) {
    // A refusal comes back as an error together with the decoded response, so the status can be
    // checked even though `err` is set.
    auto [resp, err] = sts6::Query(c.format, {c.arg});
    EXPECT_TRUE(err) << c.format;
    EXPECT_EQ(resp.Status, c.status) << c.format << " " << resp.Recv;
  }
  auto [gl, err] = sts6::Query("SM?GL");
  EXPECT_FALSE(err) << err.Text();
}

INSTANTIATE_TEST_SUITE_P(Sim, Transports, ::testing::Values(Kind::Unix, Kind::Tcp, Kind::Serial),
                         [](const auto& info) { return KindName(info.param); });

// Raw bytes: a bad checksum, a broken frame, then a good command on the same connection.
TEST_F(SimTest, BadChecksumAndBrokenFrameOverASocket) {
  Sim sim({"--unix", dir_.path() + "/sim.sock"});
  ASSERT_TRUE(sim.ready()) << sim.log();
  Raw raw(sim.address());
  std::string bad = testsupport::Frame("SM?GL0000\r");
  std::string want = testsupport::Frame(Reply("SM!GL", 1, {}));
  raw.Write(bad);
  EXPECT_EQ(raw.Read(want.size()), want);

  // The explicit count of 5 is needed because the literal begins with a zero byte: built from the
  // pointer alone, the string would be empty and nothing would be sent.
  raw.Write(std::string("\x00\x03\xED\xF1\x2B", 5));  // a length below the header's size
  want = testsupport::Frame(Reply("SM!??", 2, {}));
  EXPECT_EQ(raw.Read(want.size()), want);

  raw.Write(testsupport::Frame("SM?GL" + crc16::ChecksumText("SM?GL")));  // payload without its CR
  EXPECT_EQ(raw.Read(want.size()), want);

  raw.Write(testsupport::Frame(Line("SM?GL")));
  // With no key file there is no slot to list, so the good answer is status 0 with no fields at
  // all.
  want = testsupport::Frame(Reply("SM!GL", 0, {}));
  EXPECT_EQ(raw.Read(want.size()), want);
}

TEST_F(SimTest, BadChecksumOverTheSerialLine) {
  Sim sim({"--serial", dir_.path() + "/tty"});
  ASSERT_TRUE(sim.ready()) << sim.log();
  Raw raw(sim.address());
  // The serial line carries no frames: a command ends at its CR, and the reply is compared without
  // testsupport::Frame.
  raw.Write("SM?GL1234\r");
  std::string want = Reply("SM!GL", 1, {});
  EXPECT_EQ(raw.Read(want.size()), want);
  raw.Write(Line("SM?GL"));
  want = Reply("SM!GL", 0, {});
  EXPECT_EQ(raw.Read(want.size()), want);

  // A line far longer than any command is noise: it is answered as malformed
  // (in as many replies as it took reads), and the next command is answered as usual.
  raw.Write(std::string(70000, 'x') + "\r" + Line("SM?GL"));
  // The number of malformed replies depends on how the noise is split into reads, so no fixed
  // length can be asked for. Reading on to the good reply and then checking both ends of the text
  // holds for any split.
  std::string got = raw.ReadUntil(want);
  EXPECT_TRUE(got.starts_with(Reply("SM!??", 2, {}))) << got;
  EXPECT_TRUE(got.ends_with(want)) << got;
}

// The whole key load: request from a public key, the KMC stand-in's response,
// reservation, key lines, finish; then the keys are listed; a second load is refused.
TEST_F(SimTest, LoadCycleThroughRespondMakesKeysVisible) {
  std::string record = dir_.path() + "/commands.txt";
  Sim sim({"--unix", dir_.path() + "/sim.sock", "--record", record, testsupport::Source("examples/sim-keys.toml")});
  ASSERT_TRUE(sim.ready()) << sim.log();
  sts6::Connect(sim.address());
  auto [kc, kc_err] = sts6::Query("SM?KC%s~", {sts6::PrStr("KMC public key 0001")});
  ASSERT_FALSE(kc_err) << kc_err.Text();
  std::string request = sts6::RdStr(kc.Body[1]);
  std::string armored = "--STS:VKLOAD.REQ.1 BEGINS--\r\n";
  // The request is cut into lines of 64 characters, the last one shorter: 150 characters give
  // lines of 64, 64 and 22. substr stops at the end of the text by itself.
  for (size_t at = 0; at < request.size(); at += 64) armored += request.substr(at, 64) + "\r\n";
  armored += "--STS:VKLOAD.REQ.1 ENDS--\n";
  std::string request_file = dir_.Write("req.txt", armored);

  auto responded =
      testsupport::Run({testsupport::Bin("merik-sim"), "respond", "--count", "3", request_file}, dir_.path());
  ASSERT_EQ(responded.status, 0) << responded.err;
  std::vector<std::string> lines;
  std::istringstream in(responded.out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // Three keys make five lines: two leading lines and one per key. The first is what the
  // reservation sends, the second is not sent in this test, and the key lines start at index 2,
  // which is why the loops below begin there.
  ASSERT_EQ(lines.size(), 5u) << responded.out;
  // The upper limit of 125 shuts out '~' (126), which ends a field in a command. A '~' inside a
  // line would cut the field short once the line is sent as an argument.
  for (const auto& line : lines)
    for (unsigned char c : line) ASSERT_TRUE(c >= 32 && c <= 125) << line;

  auto [kr, kr_err] = sts6::Query("SM?KR%s~", {sts6::PrStr(lines[0])});
  ASSERT_FALSE(kr_err) << kr_err.Text();
  // The name keeps its leading P, so it can be handed back as a ready argument without PrStr. The
  // key file already has slots 1 to 3, and the new one is slot4.
  std::string slot = kr.Body[0];
  EXPECT_EQ(slot, "Pslot4");
  for (size_t i = 2; i < lines.size(); ++i) {
    auto [kl, kl_err] = sts6::Query("SM?KL%s~%s~", {slot, sts6::PrStr(lines[i])});
    ASSERT_FALSE(kl_err) << kl_err.Text();
  }
  auto [kf, kf_err] = sts6::Query("SM?KF%s~", {slot});
  ASSERT_FALSE(kf_err) << kf_err.Text();

  auto [gl, gl_err] = sts6::Query("SM?GL");
  EXPECT_EQ(gl.Body, (std::vector<std::string>{"P1", "P2", "P3", "Pslot4"}));
  auto [kq, kq_err] = sts6::Query("SM?KQ%s~", {slot});
  EXPECT_EQ(kq.Body[0], "ACTIVE");
  EXPECT_EQ(std::vector<std::string>(kq.Body.begin() + 6, kq.Body.end()),
            (std::vector<std::string>{"N12", "N13", "N14"}));
  auto [ga, ga_err] = sts6::Query("SM?GA%s~", {"N14"});
  ASSERT_FALSE(ga_err) << ga_err.Text();
  // Key 14 is the last of the three loaded keys, and its KRN of 3 shows that the keys of one
  // response are counted from 1 whatever their key numbers are.
  EXPECT_NE(ga.Body[0].find(";KRN3;"), std::string::npos) << ga.Body[0];

  // The slot is active after the finish, so neither reserving it again nor finishing it again is
  // accepted; both get 26.
  auto [again, again_err] = sts6::Query("SM?KR%s~", {sts6::PrStr(lines[0])});
  EXPECT_EQ(again.Status, 26);
  auto [finish, finish_err] = sts6::Query("SM?KF%s~", {slot});
  EXPECT_EQ(finish.Status, 26);

  // The record holds each command without its checksum digits, one per line in the order sent,
  // refused ones included. It is compared as a whole, so a Query added or moved anywhere above has
  // to be added or moved here too.
  std::string want = "SM?KCPKMC public key 0001~\nSM?KRP" + lines[0] + "~\n";
  for (size_t i = 2; i < lines.size(); ++i) want += "SM?KLPslot4~P" + lines[i] + "~\n";
  want += "SM?KFPslot4~\nSM?GL\nSM?KQPslot4~\nSM?GAN14~\nSM?KRP" + lines[0] + "~\nSM?KFPslot4~\n";
  EXPECT_EQ(ReadFile(record), want);
}

TEST_F(SimTest, VerboseLogsOneLinePerCommandAndReply) {
  Sim sim({"-v", "--unix", dir_.path() + "/sim.sock"});
  ASSERT_TRUE(sim.ready()) << sim.log();
  sts6::Connect(sim.address());
  sts6::Query("SM?GL");
  sts6::Close();
  // The simulator is stopped before its log is read, so the lines for the last reply are complete
  // by then.
  EXPECT_EQ(sim.Stop(), 0);
  std::string log = testsupport::StripLogTimes(sim.log());
  EXPECT_NE(log.find("recv \"SM?GL\"\nsend \"SM!GL00" + crc16::ChecksumText("SM!GL00") + "\"\n"), std::string::npos)
      << log;
}

// The programs themselves against the simulator on its serial line: a request
// from a public key, the response of the stand-in key management centre, the
// load, and the listing that shows the new keys.
TEST_F(SimTest, ProgramsLoadAndListKeysThroughTheSimulator) {
  std::string record = dir_.path() + "/commands.txt";
  Sim sim({"--serial", dir_.path() + "/ttySIM", "--record", record, testsupport::Source("examples/sim-keys.toml")});
  ASSERT_TRUE(sim.ready()) << sim.log();
  // The programs run in this directory and find the simulator through the settings written here,
  // so the file must be there before the first of them talks to the module.
  testsupport::WriteSettings(dir_, "device = \"" + sim.address() + "\"\n");
  std::string public_key = dir_.Write(
      "kmc.pub",
      "--STS:KMC.PUB.1 BEGINS--\r\nMIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8AMIIBCgKCAQEAs1\r\n--STS:KMC.PUB.1 ENDS--\r\n");
  auto request = testsupport::Run({testsupport::Bin("merik-keyreq"), public_key}, dir_.path());
  ASSERT_EQ(request.status, 0) << request.err;
  std::string request_file = dir_.Write("vkload.req", request.out);
  auto response = testsupport::Run({testsupport::Bin("merik-sim"), "respond", request_file}, dir_.path());
  ASSERT_EQ(response.status, 0) << response.err;
  std::string response_file = dir_.Write("vkload.resp", response.out);

  auto load = testsupport::Run({testsupport::Bin("merik-load"), response_file}, dir_.path());
  ASSERT_EQ(load.status, 0) << load.err;
  auto again = testsupport::Run({testsupport::Bin("merik-load"), response_file}, dir_.path());
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find("slot is already active"), std::string::npos) << again.err;

  auto list = testsupport::Run({testsupport::Bin("merik-keyprn")}, dir_.path());
  ASSERT_EQ(list.status, 0) << list.err;
  // The leading newline ties the match to the start of a row, so a longer number that merely ends
  // in 12 cannot match.
  EXPECT_NE(list.out.find("\n12      | 123456 | 6      | 2      | 1      | 255    | 2014-01-01 00:00:00 +0000 UTC |"),
            std::string::npos)
      << list.out;
  EXPECT_NE(list.out.find("\n13      | 123456 | 6      | 2      | 2      | 255    | 2014-01-01"), std::string::npos)
      << list.out;

  std::string commands = ReadFile(record);
  // One record spans both runs of merik-load. The finish of the first is followed directly by a
  // reservation, so the second run sends no other command before it and the refusal meets it at
  // its first step.
  EXPECT_NE(commands.find("SM?KFPslot4~\nSM?KRPVKRESP1;"), std::string::npos) << commands;
}

// --- Faults -----------------------------------------------------------------

TEST_F(SimTest, CloseAfterHangsUpAfterThatManyCommands) {
  Sim sim({"--close-after", "2", "--unix", dir_.path() + "/sim.sock"});
  ASSERT_TRUE(sim.ready()) << sim.log();
  for (int round = 0; round < 2; ++round) {  // the count restarts with each connection
    Raw raw(sim.address());
    std::string want = testsupport::Frame(Reply("SM!GL", 0, {}));
    for (int i = 0; i < 2; ++i) {
      raw.Write(testsupport::Frame(Line("SM?GL")));
      EXPECT_EQ(raw.Read(want.size()), want);
    }
    // The hang-up has to come right behind the second reply, with no byte in between and without a
    // third command to set it off.
    EXPECT_TRUE(raw.Ends());
  }
}

TEST_F(SimTest, CutReplyWritesHalfAReplyThenHangsUp) {
  Sim sim({"--cut-reply", "2", "--tcp", "127.0.0.1:0"});
  ASSERT_TRUE(sim.ready()) << sim.log();
  Raw raw(sim.address());
  std::string want = testsupport::Frame(Reply("SM!GL", 0, {}));
  raw.Write(testsupport::Frame(Line("SM?GL")));
  EXPECT_EQ(raw.Read(want.size()), want);
  raw.Write(testsupport::Frame(Line("SM?GL")));
  bool eof = false;
  // The whole length is asked for, so the read ends through the hang-up and not because it has
  // enough. Half is rounded down: a frame of 17 bytes would arrive as its first 8.
  EXPECT_EQ(raw.Read(want.size(), &eof), want.substr(0, want.size() / 2));
  EXPECT_TRUE(eof);
}

// What the programs' own link makes of the network faults: each ends the process
// through the fatal receive error (so they run as death tests).
TEST_F(SimTest, NetworkFaultsEndTheClientWithTheReceiveError) {
  // In the "threadsafe" style the child runs the test binary anew and enters this test from its
  // start, so it brings up a simulator and a temporary directory of its own before it reaches the
  // statement under test.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    std::vector<std::string> fault;
    std::string message;
  } cases[] = {
      {{"--cut-reply", "2"}, "recv error EOF"},
      {{"--close-after", "1"}, "recv error EOF"},
      {{"--short-frame", "2"}, "recv error frame length 3"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    std::vector<std::string> args = c.fault;
    args.insert(args.end(), {"--unix", dir.path() + "/sim.sock"});
    Sim sim(args);
    ASSERT_TRUE(sim.ready()) << sim.log();
    // The child must exit with code 1 and print the message. Code 3 marks a failure of the first
    // command, so that a fault played too early is not taken for the expected one. If the second
    // Query returned, the child would not exit at all and the death test would fail.
    EXPECT_EXIT(
        {
          sts6::Connect(sim.address());
          if (sts6::Query("SM?GL").second) _exit(3);  // the first command is answered whole
          sts6::Query("SM?GL");
        },
        ::testing::ExitedWithCode(1), c.message)
        << c.fault[0];
  }
}

TEST_F(SimTest, StrayZeroComesBeforeEveryFrameAndTheLinkSkipsIt) {
  Sim sim({"--stray-zero", "--unix", dir_.path() + "/sim.sock"});
  ASSERT_TRUE(sim.ready()) << sim.log();
  {
    // The inner block closes the raw client before the link connects, because the simulator takes
    // its next connection only once the last one is closed.
    Raw raw(sim.address());
    raw.Write(testsupport::Frame(Line("SM?GL")));
    std::string want = std::string(1, '\0') + testsupport::Frame(Reply("SM!GL", 0, {}));
    EXPECT_EQ(raw.Read(want.size()), want);
  }
  sts6::Connect(sim.address());
  // More than one command is needed: a stray byte comes before each reply, so the link has to skip
  // it again after a whole frame, not just at the start of the connection.
  for (int i = 0; i < 3; ++i) {
    auto [resp, err] = sts6::Query("SM?GL");
    EXPECT_FALSE(err) << err.Text();
  }
}

TEST_F(SimTest, ShortFrameCarriesALengthBelowTheHeader) {
  Sim sim({"--short-frame", "2", "--unix", dir_.path() + "/sim.sock"});
  ASSERT_TRUE(sim.ready()) << sim.log();
  Raw raw(sim.address());
  std::string good = testsupport::Frame(Reply("SM!GL", 0, {}));
  raw.Write(testsupport::Frame(Line("SM?GL")));
  EXPECT_EQ(raw.Read(good.size()), good);
  raw.Write(testsupport::Frame(Line("SM?GL")));
  EXPECT_EQ(raw.Read(5), std::string("\x00\x03\xED\xF1\x2B", 5));
}

// Replies in pieces, or with a delay, still arrive whole through the link, on both framings.
TEST_F(SimTest, PiecesAndDelaysArriveWhole) {
  struct Case {
    Kind kind;
    std::vector<std::string> fault;
  } cases[] = {
      {Kind::Unix, {"--pieces", "1"}},   {Kind::Serial, {"--pieces", "1"}}, {Kind::Tcp, {"--pieces", "3"}},
      {Kind::Serial, {"--pieces", "5"}}, {Kind::Unix, {"--delay", "150"}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    std::vector<std::string> args = TransportArgs(c.kind, dir);
    args.insert(args.end(), c.fault.begin(), c.fault.end());
    args.push_back(testsupport::Source("examples/sim-keys.toml"));
    Sim sim(args);
    ASSERT_TRUE(sim.ready()) << sim.log();
    sts6::Connect(sim.address());
    // The clock starts after the connection is made, so the 150 ms measured for --delay belong to
    // the reply alone. Only a lower limit is checked, which a slow machine cannot break.
    auto start = Clock::now();
    auto [resp, err] = sts6::Query("SM?KQ%s~", {"P1"});
    auto took = Clock::now() - start;
    EXPECT_FALSE(err) << c.fault[0] << " " << err.Text();
    EXPECT_EQ(resp.Body.size(), 9u) << c.fault[0];
    if (c.fault[0] == "--delay") {
      EXPECT_GE(took, std::chrono::milliseconds(150));
    }
    sts6::Close();
  }
}

TEST_F(SimTest, ForcedStatusAnswersThatCommandOnly) {
  // The option may be repeated, one code each. Key 1 exists in the key file, so the 55 for it
  // below can only come from the forced status, and SM?GL shows that a code not named is answered
  // as usual.
  Sim sim({"--status", "SM?KR=26", "--status", "SM?GA=55", "--unix", dir_.path() + "/sim.sock",
           testsupport::Source("examples/sim-keys.toml")});
  ASSERT_TRUE(sim.ready()) << sim.log();
  sts6::Connect(sim.address());
  EXPECT_EQ(sts6::Query("SM?KR%s~", {"PVKRESP1;KMC=X"}).first.Status, 26);
  EXPECT_EQ(sts6::Query("SM?GA%s~", {"N1"}).first.Status, 55);
  EXPECT_FALSE(sts6::Query("SM?GL").second);
}

// On the serial line a hang-up ends the client's read; the next client gets a fresh line.
TEST_F(SimTest, SerialHangUpThenAFreshLine) {
  Sim sim({"--close-after", "1", "--serial", dir_.path() + "/tty"});
  ASSERT_TRUE(sim.ready()) << sim.log();
  sts6::Connect(sim.address());
  EXPECT_FALSE(sts6::Query("SM?GL").second);
  // On the serial line the link returns the hang-up as an error, while on the network it ends the
  // process, so this test needs no child. The link must be closed before the next Connect, which
  // opens the same address and finds the new line.
  auto [resp, err] = sts6::Query("SM?GL");
  EXPECT_TRUE(err);
  sts6::Close();
  sts6::Connect(sim.address());
  EXPECT_FALSE(sts6::Query("SM?GL").second);
}

// --- Lifecycle --------------------------------------------------------------

TEST_F(SimTest, StopSignalsRemoveSocketLinkAndReadyFile) {
  for (int sig : {SIGINT, SIGTERM}) {
    for (Kind kind : {Kind::Unix, Kind::Serial}) {
      TempDir dir;
      std::string ready = dir.path() + "/ready";
      std::vector<std::string> args = TransportArgs(kind, dir);
      args.insert(args.end(), {"--ready-file", ready});
      Sim sim(args);
      ASSERT_TRUE(sim.ready()) << sim.log();
      EXPECT_EQ(ReadFile(ready), sim.address() + "\n");
      sts6::Connect(sim.address());  // a client still connected does not hold the stop up
      // Stop runs while the link is still open, and only afterwards is the client closed. With the
      // two swapped, the test would no longer show that a connected client cannot delay the exit.
      EXPECT_EQ(sim.Stop(sig), 0) << sim.log();
      sts6::Close();
      EXPECT_FALSE(Exists(sim.address())) << KindName(kind) << " " << sig;
      EXPECT_FALSE(Exists(ready));
    }
  }
}

// A client that sends and never reads blocks the simulator's writes; a stop signal still ends it.
TEST_F(SimTest, StopsWhileAClientReadsNothing) {
  Sim sim({"--unix", dir_.path() + "/sim.sock"});
  ASSERT_TRUE(sim.ready()) << sim.log();
  Raw raw(sim.address());
  // Flood returns once nothing more is taken. By then the replies, which nobody reads, have filled
  // their own direction, so the signal reaches the simulator while it is held up in writing.
  raw.Flood(testsupport::Frame(Line("SM?GL")));
  EXPECT_EQ(sim.Stop(), 0) << sim.log();
  EXPECT_FALSE(Exists(sim.address()));
}

TEST_F(SimTest, SetUpErrorsAreOneClearLine) {
  std::string busy = dir_.Write("busy", "not a socket");
  std::string bad_keys = dir_.Write("bad.toml", "[[slot]]\nid = \"1\"\n[[slot.key]]\nnumber = 1\nXYZ = 3\n");
  std::string dup_keys =
      dir_.Write("dup.toml", "[[slot]]\nid = \"1\"\n[[slot.key]]\nnumber = 1\n[[slot.key]]\nnumber = 1\n");
  // Non-ASCII text reads: the parser is kept from the code points it mishandles.
  std::string comment_keys = dir_.Write(
      "comment.toml",
      "# Cl\u00e9 \u2014 \u041a\u043b\u044e\u0447\n[[slot]]\nid = \"1\"\n[[slot.key]]\nnumber = 1\nXYZ = 3\n");
  std::string bad_value = dir_.Write("value.toml", "# \u00e9\n[[slot]]\nid = \u0416\n");
  // Keys deep enough to overflow the parser's stack are refused before it reads them.
  std::string deep_key;
  for (int i = 0; i < 200000; ++i) deep_key.append(i ? ".a" : "\xEF\xBB\xBF# behind a byte order mark\na");
  std::string deep_keys = dir_.Write("deep.toml", deep_key + " = 1\n");
  std::string deep_header = "[[slot";
  for (int i = 0; i < 100000; ++i) deep_header.append(".a");
  deep_header = dir_.Write("header.toml", deep_header.append("]]\n"));
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--unix", busy}, busy + " exists and is not a socket"},
      {{"--serial", busy}, busy + " exists"},
      {{"--unix", dir_.path() + "/s", bad_keys}, "unknown attribute \"XYZ\""},
      {{"--unix", dir_.path() + "/s", dup_keys}, "key 1: key number used twice"},
      {{"--unix", dir_.path() + "/s", comment_keys}, "unknown attribute \"XYZ\""},
      {{"--unix", dir_.path() + "/s", bad_value}, "could not determine value type (line 3)"},
      {{"--unix", dir_.path() + "/s", dir_.path() + "/missing.toml"}, "cannot read key file"},
      {{"--unix", dir_.path() + "/s", deep_keys}, "deep.toml: keys nested deeper than 256 levels (line 2)"},
      {{"--unix", dir_.path() + "/s", deep_header}, "header.toml: keys nested deeper than 256 levels (line 1)"},
      {{"--pieces", "0"}, "option --pieces wants a number of at least 1"},
      {{"--status", "SM?KR=2x"}, "--status wants CODE=NN"},
      {{"--serial", "x", "--stray-zero"}, "network frames only"},
      {{"--unix", "x", "--nagle"}, "--nagle applies to TCP only"},
      {{"--unix", "a", "--tcp", "127.0.0.1:0"}, "only one of"},
      {{"respond"}, "usage:"},
      {{"respond", dir_.path() + "/missing.txt"}, "cannot read"},
      {{"respond", busy}, "not an armored VKLOAD.REQ.1 record"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {testsupport::Bin("merik-sim")};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto result = testsupport::Run(argv, dir_.path(), "", 10000);
    EXPECT_EQ(result.status, 1) << c.message;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    // Exactly one newline means that the message is the whole output: no usage text or second
    // error follows it.
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_EQ(result.out, "");
  }
  EXPECT_EQ(ReadFile(busy), "not a socket") << "an existing file is never replaced";
}

TEST_F(SimTest, SynthesisedKeysSpreadOverSlots) {
  Sim sim({"--keys", "250", "--unix", dir_.path() + "/sim.sock"});
  ASSERT_TRUE(sim.ready()) << sim.log();
  sts6::Connect(sim.address());
  auto [gl, err] = sts6::Query("SM?GL");
  EXPECT_EQ(gl.Body, (std::vector<std::string>{"Psyn1", "Psyn2", "Psyn3"}));
  // The last slot answers with six slot fields and 50 keys, which leaves 200 of the 250 to the
  // first two slots. Key 250 being found below shows that the numbering runs through to the last
  // key.
  EXPECT_EQ(sts6::Query("SM?KQ%s~", {"Psyn3"}).first.Body.size(), 6u + 50u);
  EXPECT_FALSE(sts6::Query("SM?GA%s~", {"N250"}).second);
}

}  // namespace
