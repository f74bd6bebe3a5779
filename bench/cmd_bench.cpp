// The per-key cost of reading the module's keys, without the wire: parsing one
// "SM?GA" reply into a record, for a typical attribute list.
// Run: build/bin/cmd_bench

#include <benchmark/benchmark.h>

#include "sts6/cmd/key.h"
#include "tests/testsupport.h"

namespace {

void BM_ParseKeyReply(benchmark::State& state) {
  const std::string reply =
      testsupport::Reply("SM!GA", 0,
                         {"PACT20240101T000000Z;BDT19930101T000000Z;CLM1000.5;DKG04;IUT20301231T235959Z;KEN255;KRN1;"
                          "KSLKMC 1;KTC2;SGC123456;ULM99;CRC1;END"});
  for (auto _ : state) {
    auto [response, err] = sts6::ParseReply("SM?GAN5~", reply);
    auto [key, key_err] = cmd::parseKey(5, response);
    benchmark::DoNotOptimize(key);
  }
}
BENCHMARK(BM_ParseKeyReply);

void BM_ApplyAttributes(benchmark::State& state) {
  const std::string list = "ACT20240101T000000Z;BDT19930101T000000Z;CLM1000.5;DKG04;IUT20301231T235959Z;KEN255;KRN1;"
                           "KSLKMC 1;KTC2;SGC123456;ULM99;CRC1;END";
  for (auto _ : state) {
    api::Key key;
    cmd::applyAttributes(list, key);
    benchmark::DoNotOptimize(key);
  }
}
BENCHMARK(BM_ApplyAttributes);

}  // namespace
