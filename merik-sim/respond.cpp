/*
 * Builds a key-load response from a parsed request: attribute values are constants, or follow from
 * the fingerprint, the options or the key's position. RespondMain checks the command line and
 * reads the file, then hands the text to Respond, which unwraps, parses and formats it. Text goes
 * to standard output only once the whole response exists, so a refused request prints nothing
 * there.
 */
#include "merik-sim/respond.h"

#include <charconv>
#include <cstdio>

#include "armor/armor.h"
#include "base/log.h"
#include "base/read.h"
#include "merik-sim/exchange.h"
#include "merik-sim/state.h"

namespace sim {

std::pair<std::string, base::Error> Respond(std::string_view armored, const RespondOptions& options) {
  std::string request = armor::rdArmor(armored);  // the same reader the tools use
  // An empty string is the one sign of failure taken from the reader.
  if (request.empty()) return {"", base::Error::New("not an armored VKLOAD.REQ.1 record")};
  auto [fingerprint, err] = ParseRequest(request);
  if (err) return {"", base::Error::Wrap("bad request: ", err)};
  std::string kmc = KmcName(fingerprint);
  std::string out = SlotRequestLine(fingerprint) + "\n";
  out += "# key-load response for " + kmc + ": " + std::to_string(options.count) + " keys of supply group " +
         std::to_string(options.sgc) + "\n";
  for (int i = 0; i < options.count; ++i) {
    Key key;
    // Values go by position, in the order of kAttributeCodes, since Seal pairs code i with
    // values[i]. The seventh, 1 + i % 9, wraps after nine keys: i = 8 gives 9, i = 9 gives 1
    // again.
    const std::string values[11] = {"20140101T000000Z",
                                    "20140101T000000Z",
                                    "0",
                                    "04",
                                    "20450101T000000Z",
                                    "255",
                                    std::to_string(1 + i % 9),
                                    kmc,
                                    "2",
                                    std::to_string(options.sgc),
                                    "0"};
    for (int a = 0; a < 11; ++a) {
      key.values[a] = values[a];
      key.present[a] = true;
    }
    out += KeyLine(key) + "\n";
  }
  return {out, {}};
}

int RespondMain(const std::string& program, int argc, char** argv) {
  std::string usage = "usage: " + program + " respond [--sgc N] [--count N] REQUEST_FILE\n";
  RespondOptions options;
  std::string file;
  for (int i = 0; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--sgc" || arg == "--count") {
      int value = 0;
      std::string_view text = i + 1 < argc ? std::string_view(argv[++i]) : std::string_view();
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
      // The end check refuses trailing characters, as in "12x"; a missing operand arrives as empty
      // text, and an overflow shows in ec.
      if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < 0) {
        std::fputs(usage.c_str(), stderr);
        return 1;
      }
      (arg == "--sgc" ? options.sgc : options.count) = value;
    } else if (arg == "-h" || arg == "--help") {
      std::fputs(usage.c_str(), stdout);
      return 0;
    } else if (file.empty() && !arg.starts_with("-")) {
      file = std::string(arg);
    } else {
      std::fputs(usage.c_str(), stderr);
      return 1;
    }
  }
  if (file.empty()) {
    std::fputs(usage.c_str(), stderr);
    return 1;
  }
  auto [text, read_err] = base::ReadFile(file);
  if (read_err) {
    base::Log("merik-sim respond: cannot read " + file);
    return 1;
  }
  auto [response, err] = Respond(text, options);
  if (err) {
    base::Log("merik-sim respond: " + file + ": " + err.Text());
    return 1;
  }
  std::fwrite(response.data(), 1, response.size(), stdout);
  // Buffered output may fail only when flushed, so a full disk can surface here as exit status 1.
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace sim
