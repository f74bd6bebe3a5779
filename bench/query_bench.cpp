// Reply parsing: the part of every query that runs after the reply has arrived.

#include <benchmark/benchmark.h>

#include "bench/replies.h"
#include "sts6/sts6.h"

namespace {

void BM_ParseReply_Attributes(benchmark::State& state) {
  const std::string reply = bench::AttributeReply();
  for (auto _ : state) benchmark::DoNotOptimize(sts6::ParseReply("SM?GAN5~", reply));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(reply.size()));
}
BENCHMARK(BM_ParseReply_Attributes);

void BM_ParseReply_Slot(benchmark::State& state) {
  const std::string reply = bench::SlotReply(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(sts6::ParseReply("SM?KQPsyn1~", reply));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(reply.size()));
}
// 100 keys: a full slot as the simulator fills them.
BENCHMARK(BM_ParseReply_Slot)->Arg(0)->Arg(100);

void BM_ParseReply_Status(benchmark::State& state) {
  // A failed status builds the source-like error text of the response.
  const std::string reply = "SM!GA1000A1\r";
  for (auto _ : state) benchmark::DoNotOptimize(sts6::ParseReply("SM?GAN5~", reply));
}
BENCHMARK(BM_ParseReply_Status);

}  // namespace
