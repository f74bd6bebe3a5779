#pragma once
// The key management centre stand-in: turns a VKLOAD.REQ.1 request into a
// key-load response that loads into the simulator.

#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace sim {

struct RespondOptions {
  int sgc = 123456;  // supply group code of the keys
  int count = 2;     // number of keys, revisions 1, 2, ...
};

// The response file for an armored request text: the slot request line, a
// comment line, then one key line per key, each ended by LF.
std::pair<std::string, base::Error> Respond(std::string_view armored, const RespondOptions& options);

// The "respond" command line: argv holds REQUEST_FILE and options; prints the
// response on standard output; returns the exit status.
int RespondMain(const std::string& program, int argc, char** argv);

}  // namespace sim
