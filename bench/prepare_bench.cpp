// Start-up and connect cost of the TCP address pattern: compiling it (once per
// process, in Prepare) and searching a device text with it (once per Connect).

#include <benchmark/benchmark.h>

#include <regex>
#include <string>

#include "sts6/link.h"
#include "sts6/sts6.h"

namespace {

void BM_Prepare(benchmark::State& state) {
  for (auto _ : state) {
    sts6::TheLink().tcp.reset();  // Prepare does its work once per process
    sts6::Prepare();
    benchmark::DoNotOptimize(sts6::TheLink().tcp);
  }
}
BENCHMARK(BM_Prepare);

void BM_TcpPatternSearch(benchmark::State& state) {
  sts6::Prepare();
  const std::regex& tcp = *sts6::TheLink().tcp;
  const std::string device = state.range(0) == 0 ? "/tmp/merik-bench/module.sock" : "127.0.0.1:5100";
  for (auto _ : state) benchmark::DoNotOptimize(std::regex_search(device, tcp));
}
// 0: a socket path (no match: every start position is tried); 1: a TCP address.
BENCHMARK(BM_TcpPatternSearch)->Arg(0)->Arg(1);

}  // namespace
