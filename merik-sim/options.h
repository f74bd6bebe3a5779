#pragma once
// The command line of merik-sim.

#include <map>
#include <string>
#include <utility>

#include "base/error.h"

namespace sim {

enum class Transport { Tcp, Unix, Serial };

// Faults played on purpose, for tests of the programs' error paths. Command
// numbers count from 1 and restart with every connection.
struct Faults {
  int close_after = 0;      // hang up after answering this many commands
  int cut_reply = 0;        // write half of this command's reply, then hang up
  bool stray_zero = false;  // one zero byte before every network frame
  int pieces = 0;           // write replies in pieces of this many bytes, 1 ms apart
  int delay_ms = 0;         // wait this long before every reply
  int short_frame = 0;      // answer this command with a frame whose length field is 3
  int hold = 0;             // hold this command's reply back for hold_ms
  int hold_ms = 0;
  int late_reply = 0;    // hold this command's reply back until the next command arrives
  int cr_inside = 0;     // put a raw carriage return in the middle of this command's reply (serial)
  int stop_reading = 0;  // read nothing for stop_reading_ms once this command begins to arrive
  int stop_reading_ms = 0;
};

struct Options {
  Transport transport = Transport::Tcp;
  std::string address = "127.0.0.1:5100";          // socket path, link path or host:port
  std::string key_file;                            // TOML key file, optional
  int synthesise = 0;                              // --keys N
  std::map<std::string, int, std::less<>> forced;  // --status CODE=NN
  Faults faults;
  bool verbose = false;
  std::string record;       // --record FILE
  std::string ready_file;   // --ready-file FILE
  int baud = 0;             // --baud N: every byte takes as long as on a serial line of N baud; 0 off
  bool nagle = false;       // --nagle: TCP keeps Nagle's algorithm on (no TCP_NODELAY)
  std::string replay;       // --replay TRACE: answer as the module did in a debug trace
  std::string faults_from;  // --faults-from FILE: fault options re-read before each command
  std::string slots;        // --slots FILE: what each slot received, rewritten as it changes
  bool reload = false;      // --reload: a reservation may start an active slot over
  bool help = false;
};

// Parses the serve command line (everything after the program name).
std::pair<Options, base::Error> ParseOptions(int argc, char** argv);

// Parses fault options only (as --faults-from reads them): `text` holds
// options separated by white space; anything but a fault option is an error.
std::pair<Faults, base::Error> ParseFaults(std::string_view text, Transport transport);

// The usage text printed by --help.
std::string Usage(const std::string& program);

}  // namespace sim
