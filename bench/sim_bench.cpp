// Microbenchmark of the simulator's per-command work: checksum check, lookup,
// reply building. The socket round trip comes on top of this.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "crc16/crc16.h"
#include "merik-sim/commands.h"
#include "merik-sim/exchange.h"

namespace {

sim::Simulator Loaded(int keys) {
  sim::Simulator simulator;
  sim::Synthesise(simulator.state, keys);
  return simulator;
}

std::string Line(const std::string& command) { return command + crc16::ChecksumText(command); }

// "SM?GA" over 10,000 keys: the command a key listing sends most.
void BM_KeyAttributes(benchmark::State& state) {
  sim::Simulator simulator = Loaded(10000);
  std::vector<std::string> lines;
  for (int key = 1; key <= 1000; ++key) lines.push_back(Line("SM?GAN" + std::to_string(key * 10) + "~"));
  std::string reply;
  size_t i = 0;
  for (auto _ : state) {
    sim::Answer(simulator, lines[i++ % lines.size()], reply);
    benchmark::DoNotOptimize(reply.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_KeyAttributes);

// "SM?KQ" of a slot holding 100 keys.
void BM_SlotQuery(benchmark::State& state) {
  sim::Simulator simulator = Loaded(10000);
  std::string line = Line("SM?KQPsyn50~");
  std::string reply;
  for (auto _ : state) {
    sim::Answer(simulator, line, reply);
    benchmark::DoNotOptimize(reply.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SlotQuery);

}  // namespace
