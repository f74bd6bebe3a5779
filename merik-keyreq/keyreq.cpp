// merik-keyreq: turns a key management centre's public key into a key-load
// request. The module creates the request; it is printed on standard output
// as an armored "VKLOAD.REQ.1" record for the key management centre.

#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/log.h"
#include "base/quote.h"
#include "base/start.h"
#include "base/write.h"
#include "env/env.h"
#include "merik-keyreq/keysreq.h"
#include "sts6/sts6.h"

namespace {

// The program itself; main runs it inside the start-up and failure guard.
int Main(int argc, char** argv) {
  env::Load();
  sts6::Prepare();
  // The module is opened before the arguments are looked at: an unreachable
  // module is reported as such even when the call was wrong too.
  sts6::Connect(env::Device);
  if (argc < 2) {
    std::string program = argc > 0 && argv[0] ? argv[0] : "";
    base::WriteAll(STDERR_FILENO, "usage: " + base::PlainOrQuoted(program) + " public-key.txt\n");
    sts6::Close();
    return 1;
  }

  auto [request, err] = keyreq::keysReq(argv[1]);
  if (err) {
    base::Log(err.Text());
    sts6::Close();
    return 1;
  }
  err = base::WriteAll(STDOUT_FILENO, request + "\n");
  sts6::Close();
  if (err) {
    base::Log("can't write the request to standard output: " + err.Text());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return base::RunProgram(Main, argc, argv); }
