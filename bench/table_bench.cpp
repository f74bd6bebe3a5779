// The key table's per-row cost: one header-and-row block formatted by the
// table writer, and one row held and flushed as its own block to /dev/null
// (one write call per row).
// Run: build/bin/table_bench

#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <string>

#include "merik-keyprn/table.h"

namespace {

void BM_TableFormatRow(benchmark::State& state) {
  const std::string row = "12 \t 123456 \t 4 \t 2 \t 1 \t 255 \t 1993-01-01 00:00:00 +0000 UTC \t\n";
  for (auto _ : state) benchmark::DoNotOptimize(table::Format(row));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(row.size()));
}
BENCHMARK(BM_TableFormatRow);

void BM_FlushRow(benchmark::State& state) {
  table::Writer writer;
  writer.fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  const std::string row = "12 \t 123456 \t 4 \t 2 \t 1 \t 255 \t 1993-01-01 00:00:00 +0000 UTC \t\n";
  for (auto _ : state) {
    writer.Write(row);
    if (writer.Flush()) state.SkipWithError("write failed");
  }
  close(writer.fd);
}
BENCHMARK(BM_FlushRow);

}  // namespace
