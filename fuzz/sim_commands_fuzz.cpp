// Command lines from a client -> merik-sim's command handling, one CR-ended
// line after another against the same state, as a connection delivers them.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "merik-sim/commands.h"
#include "merik-sim/state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Two slots of a few keys: every command has something to find, and the
  // copy each input starts from stays cheap (no command depends on how many).
  static const sim::State seeded = [] {
    sim::State state;
    sim::Synthesise(state, 5);  // slot syn1, keys 1 to 5
    sim::Synthesise(state, 2);  // slot syn2
    return state;
  }();
  sim::Simulator simulator{seeded, {}};
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string reply;
  while (!input.empty()) {
    size_t cr = input.find('\r');
    std::string_view line = input.substr(0, cr);
    reply.clear();
    sim::Answer(simulator, line, reply);
    if (reply.size() < 12 || reply.back() != '\r') std::abort();  // every line gets a whole reply
    if (cr == std::string_view::npos) break;
    input.remove_prefix(cr + 1);
  }
  return 0;
}
