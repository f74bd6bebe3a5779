// Start-up and connect cost of telling a TCP address from a path: preparing
// the link (once per process; the frame header is a constant now) and
// searching a device text for an address (once per Connect).

#include <benchmark/benchmark.h>

#include <string>

#include "sts6/sts6.h"
#include "sts6/tcp_address.h"

namespace {

void BM_Prepare(benchmark::State& state) {
  for (auto _ : state) {
    sts6::Prepare();
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Prepare);

void BM_TcpPatternSearch(benchmark::State& state) {
  const std::string device = state.range(0) == 0 ? "/tmp/merik-bench/module.sock" : "127.0.0.1:5100";
  for (auto _ : state) benchmark::DoNotOptimize(sts6::HasTcpAddress(device));
}
// 0: a socket path (no match); 1: a TCP address.
BENCHMARK(BM_TcpPatternSearch)->Arg(0)->Arg(1);

}  // namespace
