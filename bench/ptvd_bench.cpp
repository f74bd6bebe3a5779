// The typed-field codecs that every command and reply go through.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "sts6/sts6.h"

namespace {

void BM_PrStr(benchmark::State& state) {
  // A slot identifier as the module names them, and a long text with bytes that are dropped.
  const std::string text = state.range(0) == 0 ? std::string("syn42") : std::string(4000, 'x') + "\r\n~\xC3\xA9";
  for (auto _ : state) benchmark::DoNotOptimize(sts6::PrStr(text));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_PrStr)->Arg(0)->Arg(1);

void BM_PrInt(benchmark::State& state) {
  int64_t key = 12345;
  for (auto _ : state) benchmark::DoNotOptimize(sts6::PrInt(key++));
}
BENCHMARK(BM_PrInt);

void BM_RdInt(benchmark::State& state) {
  const std::string field = "N123456";
  for (auto _ : state) benchmark::DoNotOptimize(sts6::RdInt(field));
}
BENCHMARK(BM_RdInt);

void BM_Strings(benchmark::State& state) {
  // The body of a slot list reply with 100 slots.
  std::vector<std::string> fields;
  for (int i = 1; i <= 100; ++i) fields.push_back("Psyn" + std::to_string(i));
  for (auto _ : state) benchmark::DoNotOptimize(sts6::Strings(fields));
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(fields.size()));
}
BENCHMARK(BM_Strings);

}  // namespace
