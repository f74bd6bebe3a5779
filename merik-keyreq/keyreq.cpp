// merik-keyreq: turns a key management centre's public key into a key-load
// request. The module creates the request; it is printed on standard output
// as an armored "VKLOAD.REQ.1" record for the key management centre.

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/log.h"
#include "env/env.h"
#include "merik-keyreq/keysreq.h"
#include "sts6/sts6.h"

namespace {

// Writes all of `text` to `fd`; the system's reason when that fails.
base::Error WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::Error::New(base::ErrnoText(errno));
    text.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  env::Load();
  sts6::Prepare();
  // The module is opened before the arguments are looked at: an unreachable
  // module is reported as such even when the call was wrong too.
  sts6::Connect(env::Device);
  if (argc < 2) {
    std::string program = argc > 0 && argv[0] ? argv[0] : "";
    WriteAll(STDERR_FILENO, "usage: " + program + " public-key.txt\n");
    sts6::Close();
    return 1;
  }

  auto [request, err] = keyreq::keysReq(argv[1]);
  if (err) {
    base::Log(err.Text());
    sts6::Close();
    return 1;
  }
  // A reader that went away (a closed pipe) is a failed write like any other,
  // reported rather than ending the program by signal.
  ::signal(SIGPIPE, SIG_IGN);
  err = WriteAll(STDOUT_FILENO, request + "\n");
  sts6::Close();
  if (err) {
    base::Log("can't write the request to standard output: " + err.Text());
    return 1;
  }
  return 0;
}
