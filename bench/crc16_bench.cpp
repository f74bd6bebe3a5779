// The checksum over a typical command, a long command, and a large block.

#include <benchmark/benchmark.h>

#include <string>

#include "crc16/crc16.h"

namespace {

void BM_ChecksumSTS(benchmark::State& state) {
  const std::string data(static_cast<size_t>(state.range(0)), 'A');
  for (auto _ : state) benchmark::DoNotOptimize(crc16::ChecksumSTS(data));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
// 8: "SM?GAN5~"; 64: a slot query; 4096: one full buffer.
BENCHMARK(BM_ChecksumSTS)->Arg(8)->Arg(64)->Arg(4096);

}  // namespace
