// rawclient ADDRESS [-v]: merik-keyprn's command sequence and nothing more, the
// lower bound for a client's own cost per command. One "SM?GL", then per slot
// one "SM?KQ", then per key number one "SM?GA"; one write per command, replies
// taken from a large read buffer, nothing parsed beyond what the next command
// needs and nothing printed. ADDRESS is a Unix socket path, IPv4:PORT or a
// serial device (the bare line: no frame, the reply up to its CR).
// With -v it tells on standard error how many commands and keys it saw.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/write.h"
#include "crc16/crc16.h"
#include "sts6/frame.h"

namespace {

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "rawclient: %s\n", what.c_str());
  std::exit(1);
}

// A serial device, raw, as the link sets it up (without stty and the lock).
int OpenLine(const std::string& path) {
  int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
  termios tio{};
  if (fd < 0 || tcgetattr(fd, &tio) != 0) Die("open " + path + ": " + std::string(strerror(errno)));
  cfmakeraw(&tio);
  if (tcsetattr(fd, TCSANOW, &tio) != 0) Die("tcsetattr: " + std::string(strerror(errno)));
  return fd;
}

int Dial(const std::string& address) {
  size_t colon = address.rfind(':');
  if (address.find('/') == std::string::npos && colon != std::string::npos) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(std::atoi(address.c_str() + colon + 1)));
    if (inet_pton(AF_INET, address.substr(0, colon).c_str(), &sa.sin_addr) != 1) Die("bad address " + address);
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0)
      Die("connect: " + std::string(strerror(errno)));
    return fd;
  }
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  if (address.size() >= sizeof sa.sun_path) Die("socket path too long");
  std::memcpy(sa.sun_path, address.data(), address.size());
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0)
    Die("connect: " + std::string(strerror(errno)));
  return fd;
}

struct Link {
  int fd = -1;
  bool serial = false;      // the bare line: no frame around command or reply
  std::string line, frame;  // reused for every command
  std::vector<char> buf = std::vector<char>(1 << 17);
  size_t pos = 0, end = 0;
  long commands = 0;

  // Frames the command (length, header, command, checksum, CR) and writes it at once.
  void Send(std::string_view command) {
    line.assign(command);
    line += crc16::ChecksumText(command);
    line += sts6::kLineEnd;
    frame.clear();
    if (serial) frame = line;
    else sts6::AppendFrame(frame, line);
    if (base::Error err = base::WriteAll(fd, frame)) Die("write: " + err.Text());
    ++commands;
  }

  // Reads more bytes behind those held, moving them to the front first.
  void Fill() {
    std::memmove(buf.data(), buf.data() + pos, end - pos);
    end -= pos;
    pos = 0;
    ssize_t r = read(fd, buf.data() + end, buf.size() - end);
    if (r <= 0) Die(r == 0 ? "EOF" : "read: " + std::string(strerror(errno)));
    end += static_cast<size_t>(r);
  }

  // The payload of the next frame; valid until the next Recv. The buffer
  // holds the largest frame, so a frame always fits once moved to the front.
  std::string_view Recv() {
    for (;;) {
      if (serial) {
        const std::string_view held(buf.data() + pos, end - pos);
        if (size_t cr = held.find(sts6::kLineEnd); cr != std::string_view::npos) {
          pos += cr + 1;
          return held.substr(0, cr + 1);
        }
        if (end - pos == buf.size()) Die("no CR in a reply");
        Fill();
        continue;
      }
      auto [frame, err] = sts6::DecodeFrame(std::string_view(buf.data() + pos, end - pos));
      if (err) Die("short frame");
      if (frame.size > 0) {
        pos += frame.size;
        return frame.payload;
      }
      Fill();
    }
  }

  // Sends the command and returns the body fields of its reply, which must succeed.
  std::vector<std::string_view> Query(std::string_view command) {
    Send(command);
    std::string_view reply = Recv();
    if (reply.size() < 7 || reply.substr(5, 2) != "00") Die("failed reply to " + std::string(command));
    std::vector<std::string_view> fields;
    if (reply.size() <= 12) return fields;
    std::string_view body = reply.substr(7, reply.size() - 13);
    for (size_t start = 0;;) {
      size_t tilde = body.find('~', start);
      fields.push_back(body.substr(start, tilde - start));
      if (tilde == std::string_view::npos) return fields;
      start = tilde + 1;
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) Die("usage: rawclient ADDRESS [-v]");
  bool verbose = argc > 2 && std::string_view(argv[2]) == "-v";
  Link link;
  struct stat st {};
  link.serial = stat(argv[1], &st) == 0 && S_ISCHR(st.st_mode);
  link.fd = link.serial ? OpenLine(argv[1]) : Dial(argv[1]);

  std::vector<std::string> slots;
  for (std::string_view field : link.Query("SM?GL")) slots.emplace_back(field.substr(1));

  long keys = 0;
  std::string command;
  std::vector<int32_t> numbers;
  for (const std::string& slot : slots) {
    command = "SM?KQP";
    for (unsigned char c : slot)
      if (c >= 32 && c <= 125) command += static_cast<char>(c);
    command += '~';
    std::vector<std::string_view> fields = link.Query(command);
    numbers.clear();
    for (size_t i = 6; i < fields.size(); ++i) {
      int32_t number = 0;
      if (fields[i].size() > 1) std::from_chars(fields[i].data() + 1, fields[i].data() + fields[i].size(), number);
      numbers.push_back(number);
    }
    for (int32_t number : numbers) {
      char text[24];
      auto done = std::to_chars(text, text + sizeof text, number);
      command = "SM?GAN";
      command.append(text, done.ptr);
      command += '~';
      link.Query(command);
      ++keys;
    }
  }
  close(link.fd);
  if (verbose) std::fprintf(stderr, "rawclient: %ld commands, %ld keys\n", link.commands, keys);
  return 0;
}
