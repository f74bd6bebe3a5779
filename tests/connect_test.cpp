// How the programs choose and open the module, run as real processes.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>

#include "tests/testsupport.h"

namespace {

using testsupport::Peer;
using testsupport::TempDir;

// A module without key slots: merik-keyprn lists nothing and succeeds.
Peer::Answer EmptyModule(Peer::Kind kind) { return testsupport::Table({{"SM?GL", {}}}, kind != Peer::Kind::Pty); }

// Runs a program with `device` in its settings; every program starts the same way.
testsupport::Result RunWithDevice(const TempDir& dir, const std::string& device,
                                  const std::string& program = "merik-keyprn") {
  testsupport::WriteSettings(dir, "device = \"" + device + "\"\n");
  return testsupport::Run({testsupport::Bin(program)}, dir.path());
}

TEST(Connect, UnusableDevicesEndWithOneFatalLine) {
  TempDir dir;
  std::string file = dir.Write("plain.txt", "not a device");
  struct Case {
    std::string device, message;
  };
  const Case cases[] = {
      {dir.path() + "/missing", "expected serial device or unix domain socket " + dir.path() + "/missing\n"},
      {file, "expected serial device or unix domain socket " + file + "\n"},
      {dir.path(), "expected serial device or unix domain socket " + dir.path() + "\n"},
      // A host name is no dotted address: it is looked at as a path.
      {"localhost:5100", "expected serial device or unix domain socket localhost:5100\n"},
      // A dotted address anywhere in the text means TCP, with the whole text as address.
      {"tcp://127.0.0.1:1", "can't connect server: dial tcp tcp://127.0.0.1:1: "},
      {"127.0.0.1:1", "can't connect server: dial tcp 127.0.0.1:1: Connection refused\n"},
      // A character device that is no terminal: stty refuses it.
      {"/dev/null", "can't stty device exit status 1\n"},
  };
  for (const auto& c : cases) {
    for (const char* program : {"merik-keyprn", "merik-keyreq", "merik-load"}) {
      auto result = RunWithDevice(dir, c.device, program);
      std::string log = testsupport::StripLogTimes(result.err);
      EXPECT_EQ(result.status, 1) << c.device << " " << program;
      EXPECT_EQ(log.substr(0, c.message.size()), c.message) << program;
      EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
      EXPECT_EQ(result.out, "");
    }
  }
}

TEST(Connect, OpensAndClosesEveryTransport) {
  for (auto kind : {Peer::Kind::Unix, Peer::Kind::Tcp, Peer::Kind::Pty}) {
    Peer peer(kind, EmptyModule(kind));
    TempDir dir;
    auto result = RunWithDevice(dir, peer.device());
    EXPECT_EQ(result.status, 0) << peer.device() << ": " << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(peer.commands(), std::vector<std::string>{"SM?GL"});
  }
}

TEST(Connect, TcpAddressIsDialledExactlyAsWritten) {
  // A module on 127.0.0.1: every text below that a lax reading would turn into
  // this address and port must fail instead of reaching it.
  Peer peer(Peer::Kind::Tcp, EmptyModule(Peer::Kind::Tcp));
  const std::string port = peer.device().substr(peer.device().rfind(':') + 1);
  const std::string wrapped = std::to_string(std::stoi(port) + 65536);
  const std::string long_port(30000, '7');
  const std::string invalid = ": a port is a decimal number from 0 to 65535\n";
  const std::string no_host =
      ": no such host (an IPv4 address is four decimal numbers from 0 to 255 without leading zeros)\n";
  struct Case {
    std::string device, message;
  };
  const Case cases[] = {
      {"127.0.0.1:" + wrapped, "dial tcp 127.0.0.1:" + wrapped + ": invalid port \"" + wrapped + "\"" + invalid},
      {"127.0.0.1:" + port + "0", "dial tcp 127.0.0.1:" + port + "0: invalid port \"" + port + "0\"" + invalid},
      {"1.1.1.1:" + long_port, "dial tcp 1.1.1.1:" + long_port + ": invalid port \"" + long_port + "\"" + invalid},
      {"127.0.0.01:" + port, "dial tcp 127.0.0.01:" + port + ": lookup 127.0.0.01" + no_host},
      {"127.000.000.001:" + port, "dial tcp 127.000.000.001:" + port + ": lookup 127.000.000.001" + no_host},
  };
  TempDir dir;
  for (const auto& c : cases) {
    auto result = RunWithDevice(dir, c.device);
    EXPECT_EQ(result.status, 1) << c.device.substr(0, 40);
    EXPECT_EQ(testsupport::StripLogTimes(result.err), "can't connect server: " + c.message);
  }
  EXPECT_TRUE(peer.commands().empty());

  // Leading zeros in the port are still decimal.
  auto result = RunWithDevice(dir, "127.0.0.1:00" + port);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(peer.commands(), std::vector<std::string>{"SM?GL"});
}

TEST(Connect, DeviceHoldingANulNamesNoFile) {
  // The settings escape \u0000 puts a NUL in the device text. The part before it
  // names something usable each time; the whole text names nothing.
  Peer unix_peer(Peer::Kind::Unix, EmptyModule(Peer::Kind::Unix));
  Peer tcp_peer(Peer::Kind::Tcp, EmptyModule(Peer::Kind::Tcp));
  const std::string port = tcp_peer.device().substr(tcp_peer.device().rfind(':') + 1);
  struct Case {
    std::string device, message;
  };
  const Case cases[] = {
      {"/dev/null\\u0000junk", "expected serial device or unix domain socket \"/dev/null\\x00junk\""},
      {unix_peer.device() + "\\u0000junk",
       "expected serial device or unix domain socket \"" + unix_peer.device() + "\\x00junk\""},
      {"localhost\\u00001.2.3.4:" + port, "can't connect server: dial tcp \"localhost\\x001.2.3.4:" + port +
                                              "\": lookup \"localhost\\x001.2.3.4\": no such host"},
      {"127.0.0.1:" + port + "\\u0000junk", "can't connect server: dial tcp \"127.0.0.1:" + port +
                                                "\\x00junk\": invalid port \"" + port +
                                                "\\x00junk\": a port is a decimal number from 0 to 65535"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    auto result = RunWithDevice(dir, c.device);
    EXPECT_EQ(result.status, 1) << c.device;
    EXPECT_EQ(testsupport::StripLogTimes(result.err), c.message + "\n");
  }
  EXPECT_TRUE(unix_peer.commands().empty());
  EXPECT_TRUE(tcp_peer.commands().empty());
}

TEST(Connect, SymbolicLinkToASerialDeviceIsTheDevice) {
  Peer peer(Peer::Kind::Pty, EmptyModule(Peer::Kind::Pty));
  TempDir dir;
  std::filesystem::create_symlink(peer.device(), dir.path() + "/ttyMODULE");
  auto result = RunWithDevice(dir, dir.path() + "/ttyMODULE");
  EXPECT_EQ(result.status, 0) << result.err;
}

TEST(Connect, SerialLineIsSetUpWithStty) {
  // A stty earlier on the search path records its arguments, then does the real work.
  Peer peer(Peer::Kind::Pty, EmptyModule(Peer::Kind::Pty));
  TempDir dir;
  std::string record = dir.path() + "/stty-args";
  std::string script =
      dir.Write("bin/stty", "#!/bin/sh\nprintf '%s|' \"$@\" > " + record + "\nexec /usr/bin/stty \"$@\"\n");
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  std::string path = std::getenv("PATH");
  setenv("PATH", (dir.path() + "/bin:" + path).c_str(), 1);
  auto result = RunWithDevice(dir, peer.device());
  setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(result.status, 0) << result.err;
  std::ifstream in(record);
  std::string args((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(args, "-F|" + peer.device() + "|115200|raw|-echo|-opost|-isig|-ocrnl|-onlcr|-onocr|-onlret|");
}

TEST(Connect, SecondProgramWaitsForTheSerialLock) {
  Peer peer(Peer::Kind::Pty, EmptyModule(Peer::Kind::Pty));
  TempDir dir;
  int held = open(peer.device().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);

  auto run = std::async(std::launch::async, [&] { return RunWithDevice(dir, peer.device()); });
  // While the lock is held the program must still be waiting inside Connect.
  EXPECT_EQ(run.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
  flock(held, LOCK_UN);
  close(held);
  auto result = run.get();
  EXPECT_EQ(result.status, 0) << result.err;
}

}  // namespace
