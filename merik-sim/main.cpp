// merik-sim: a stand-in for the security module, for tests, demos and
// benchmarks; and, as "merik-sim respond", a stand-in key management centre.

#include <cstdio>
#include <string>
#include <string_view>

#include "base/log.h"
#include "merik-sim/commands.h"
#include "merik-sim/options.h"
#include "merik-sim/respond.h"
#include "merik-sim/server.h"
#include "merik-sim/state.h"

int main(int argc, char** argv) {
  std::string program = argc > 0 ? argv[0] : "merik-sim";
  // This test must come before ParseOptions, which would take the bare word "respond" for a key
  // file. RespondMain gets the arguments after that word.
  if (argc > 1 && std::string_view(argv[1]) == "respond") return sim::RespondMain(program, argc - 2, argv + 2);

  auto [options, err] = sim::ParseOptions(argc - 1, argv + 1);
  // An error wins over --help: "--help --bogus" prints the error and returns 1.
  if (err) {
    std::fputs(("merik-sim: " + err.Text() + " (see --help)\n").c_str(), stderr);
    return 1;
  }
  if (options.help) {
    std::fputs(sim::Usage(program).c_str(), stdout);
    return 0;
  }
  sim::Simulator simulator;
  if (!options.key_file.empty()) {
    auto [state, load_err] = sim::LoadState(options.key_file);
    if (load_err) base::Fatal("merik-sim: " + load_err.Text());
    simulator.state = std::move(state);
  }
  // Synthesise must follow the load, because the assignment above replaces the whole state and
  // would drop keys added before it.
  sim::Synthesise(simulator.state, options.synthesise);
  simulator.forced = options.forced;
  simulator.reload = options.reload;
  return sim::Serve(options, simulator);
}
