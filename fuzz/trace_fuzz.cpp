// A frame trace file -> merik-sim --replay's trace reader, and every traced
// command (and a changed one) through the replay's answer: the reader never
// lets a reply longer than a frame through, and every message is one line
// without control bytes.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "merik-sim/replay.h"
#include "sts6/frame.h"

namespace {

void CheckMessage(const base::Error& err) {
  if (!err) return;
  for (unsigned char c : err.Text())
    if (c < 0x20 || c == 0x7F) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto [trace, err] = sim::ParseTrace(text);
  CheckMessage(err);
  int number = 0;
  for (const sim::TracedExchange& exchange : trace.exchanges) {
    ++number;
    for (uint32_t i = 0; i < exchange.replies; ++i)
      if (trace.Reply(exchange, i).size() > sts6::kMaxPayload) std::abort();
    const std::string_view command = trace.Text(exchange.command);
    const std::string line = exchange.exact ? std::string(command) : sim::Unescape(command);
    auto [replies, answer_err] = sim::ReplayAnswer(trace, number, line);
    CheckMessage(answer_err);
    if (exchange.exact && exchange.replies > 0 && (answer_err || replies.size() != exchange.replies)) std::abort();
    CheckMessage(sim::ReplayAnswer(trace, number, line + "\x1b\n").second);
  }
  CheckMessage(sim::ReplayAnswer(trace, number + 1, "SM?GL6991").second);
  return 0;
}
