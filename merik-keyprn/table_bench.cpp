// The per-row cost of the key table: holding one row and flushing it as its
// own block to /dev/null (one write call per row).
// Run: build/bin/table_bench

#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "merik-keyprn/table.h"

namespace {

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
