// Network framing: encoding a command into a frame and decoding reply frames,
// without the system calls (the real round trip is measured by scripts/bench).

#include <benchmark/benchmark.h>

#include <string>

#include "bench/replies.h"
#include "sts6/link.h"
#include "sts6/sts6.h"

namespace {

// The steps of netSend up to the write: checksum, line, length, header, into
// the link's write buffer, which is then emptied instead of flushed.
void EncodeFrame(sts6::Writer& writer, std::string_view command) {
  writer.Write(sts6::EncodeFrame(sts6::EncodeLine(command)));
  writer.used = 0;
}

void BM_EncodeFrame(benchmark::State& state) {
  sts6::Prepare();
  sts6::Writer writer;
  for (auto _ : state) {
    EncodeFrame(writer, "SM?GAN12345~");
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_EncodeFrame);

// Decodes `count` reply frames from one stream per iteration, as netRecv does
// when the replies come out of the buffered reader.
void DecodeFrames(benchmark::State& state, const std::string& payload) {
  const int count = 64;
  std::string stream;
  for (int i = 0; i < count; ++i) stream += testsupport::Frame(payload);
  for (auto _ : state) {
    sts6::Reader reader;
    reader.source = stream;
    for (int i = 0; i < count; ++i) {
      auto [frame, err] = sts6::readFrame(reader);
      benchmark::DoNotOptimize(frame);
      if (err) state.SkipWithError(err.Text().c_str());
    }
  }
  state.SetItemsProcessed(state.iterations() * count);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(stream.size()));
}

void BM_DecodeFrame_Attributes(benchmark::State& state) { DecodeFrames(state, bench::AttributeReply()); }
BENCHMARK(BM_DecodeFrame_Attributes);

void BM_DecodeFrame_Slot(benchmark::State& state) { DecodeFrames(state, bench::SlotReply(100)); }
BENCHMARK(BM_DecodeFrame_Slot);

// The serial reply: up to and including the carriage return.
void BM_DecodeLine_Attributes(benchmark::State& state) {
  const int count = 64;
  std::string stream;
  for (int i = 0; i < count; ++i) stream += bench::AttributeReply();
  for (auto _ : state) {
    sts6::Reader reader;
    reader.source = stream;
    for (int i = 0; i < count; ++i) benchmark::DoNotOptimize(sts6::readLine(reader));
  }
  state.SetItemsProcessed(state.iterations() * count);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(stream.size()));
}
BENCHMARK(BM_DecodeLine_Attributes);

}  // namespace
