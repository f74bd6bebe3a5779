// The per-row output work of merik-keyprn without the write: the base date as
// text, and one header-and-row block formatted by the table writer. (The write
// call per flushed row is measured by merik-keyprn's own table_bench.)

#include <benchmark/benchmark.h>

#include <string>

#include "api/key.h"
#include "merik-keyprn/table.h"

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

void BM_TableFormatRow(benchmark::State& state) {
  const std::string row = "12 \t 123456 \t 4 \t 2 \t 1 \t 255 \t 1993-01-01 00:00:00 +0000 UTC \t\n";
  for (auto _ : state) benchmark::DoNotOptimize(table::Format(row));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(row.size()));
}
BENCHMARK(BM_TableFormatRow);

}  // namespace
