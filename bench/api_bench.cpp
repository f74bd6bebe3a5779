// The shared record types: the base date as text, once per printed row.

#include <benchmark/benchmark.h>

#include <string>

#include "api/key.h"

namespace {

void BM_AppendDateTime(benchmark::State& state) {
  const api::DateTime date = api::ParseDateTime("19930101T000000Z");
  std::string out;
  for (auto _ : state) {
    out.clear();
    api::AppendDateTime(out, date);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_AppendDateTime);

}  // namespace
