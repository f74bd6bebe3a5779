// merik-load: feeds a key management centre's key-load response into the
// module: reserves a key slot, loads each key line into it and finishes it.
// Prints nothing on success.

#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/log.h"
#include "base/quote.h"
#include "base/start.h"
#include "base/write.h"
#include "env/env.h"
#include "merik-load/loadkeys.h"
#include "sts6/sts6.h"

namespace {

// The program itself; main runs it inside the start-up and failure guard.
int Main(int argc, char** argv) {
  env::Load();
  sts6::Prepare();
  // A stop signal while waiting for the serial lock or connecting finds nothing loaded.
  load::ReportNothingLoadedOnStop();
  // The module is opened before the arguments are looked at: an unreachable
  // module is reported as such even when the call was wrong too.
  sts6::Connect(env::Device);
  if (argc < 2) {
    std::string program = argc > 0 && argv[0] ? argv[0] : "";
    base::WriteAll(STDERR_FILENO, "usage: " + base::PlainOrQuoted(program) + " vkload-resp.txt\n");
    sts6::Close();
    return 1;
  }
  if (base::Error err = load::loadKeys(argv[1])) {
    base::Log(err.Text());
    sts6::Close();
    return 1;
  }
  sts6::Close();
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return base::RunProgram(Main, argc, argv); }
