/*
 * Turns command-line words into an Options value, and the text of a faults file into a Faults
 * value. Both go through ParseOptions: ParseFaults splits its text into words, puts a transport
 * flag in front, hands over the list as if it were a command line, and then refuses settings that
 * are not faults. ParseOptions first reads the options one by one, stopping at the first error,
 * and then checks combinations, so those checks do not depend on the order of the options.
 */
#include "merik-sim/options.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string_view>
#include <vector>

namespace sim {

// Nothing ties this text to the chain of comparisons in ParseOptions, so a new or renamed option
// has to be edited in both places.
std::string Usage(const std::string& program) {
  return "usage: " + program +
         " [OPTION...] [KEYS.toml]\n"
         "       " +
         program +
         " respond [--sgc N] [--count N] REQUEST_FILE\n"
         "Simulates the security module: serves one connection at a time until SIGINT or SIGTERM.\n"
         "Prints \"ready ADDRESS\" on standard output once it accepts connections.\n"
         "\n"
         "Transport (one):\n"
         "  --tcp HOST:PORT        TCP (default 127.0.0.1:5100; port 0 picks a free port)\n"
         "  --unix PATH            Unix-domain socket at PATH\n"
         "  --serial PATH          pseudo-terminal, its slave linked at PATH\n"
         "State:\n"
         "  KEYS.toml              key slots and vending keys to start with\n"
         "  --keys N               add N synthesised keys, 100 per slot\n"
         "Faults:\n"
         "  --close-after N        hang up after answering N commands\n"
         "  --cut-reply N          write half of the Nth reply, then hang up\n"
         "  --stray-zero           one zero byte before every network frame\n"
         "  --pieces N             write every reply in pieces of N bytes (1: byte by byte)\n"
         "  --status CODE=NN       answer command CODE (e.g. SM?KR) with status NN only\n"
         "  --delay MS             wait MS milliseconds before every reply\n"
         "  --short-frame N        answer the Nth command with a frame whose length is 3\n"
         "  --hold N:MS            hold the Nth reply back for MS milliseconds\n"
         "  --late-reply N         hold the Nth reply back until the next command arrives\n"
         "  --cr-inside N          a raw carriage return in the middle of the Nth reply (serial)\n"
         "  --stop-reading N:MS    read nothing for MS milliseconds once the Nth command begins\n"
         "  --faults-from FILE     read fault options from FILE before each command; when\n"
         "                         FILE is replaced, command numbers count from 1 again\n"
         "The field:\n"
         "  --baud N               every byte takes as long as on a serial line of N baud\n"
         "  --nagle                over TCP, leave Nagle's algorithm on: a small write waits\n"
         "                         until the client acknowledged the one before\n"
         "  --replay TRACE         answer as the module did in TRACE, a program's standard\n"
         "                         error with sts_debug = true\n"
         "Other:\n"
         "  --ready-file FILE      write the address to FILE once ready\n"
         "  --record FILE          append each command received (no checksum) to FILE\n"
         "  --slots FILE           keep in FILE what each slot received (reservations, key\n"
         "                         lines, finishes) and the keys it holds\n"
         "  --reload               a reservation starts an active slot over (its keys are\n"
         "                         replaced when it is finished again)\n"
         "  -v, --verbose          log each command and reply to standard error\n"
         "  -h, --help             print this text\n";
}

namespace {

// The decimal number in `text` when it is at least `min`, or nothing.
std::optional<int> ParseCount(std::string_view text, int min) {
  int value = 0;
  // from_chars stops at the first character it cannot use, so the end is checked as well: "12x"
  // reads as 12 but leaves end at the x and is refused. An empty text or a number too large for
  // int is reported through ec.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < min) return std::nullopt;
  return value;
}

base::Error ParseForced(std::string_view text, Options& options) {
  size_t eq = text.find('=');
  // An equals sign at index 5 means a code of five characters, so the status starts at index 6:
  // "SM?KR=26" gives 26.
  std::optional<int> status = eq == 5 ? ParseCount(text.substr(6), 0) : std::nullopt;
  // The length test refuses "SM?KR=5" and "SM?KR=005", whose numbers alone would be in range.
  if (!status || *status > 99 || text.size() != 8)
    return base::Error::New("--status wants CODE=NN with a five-character command code and two digits, as SM?KR=26");
  // A code given twice keeps its last status.
  options.forced[std::string(text.substr(0, 5))] = *status;
  return {};
}

// N:MS, a command number and milliseconds, into `n` and `ms`.
base::Error ParseNumberAndMs(std::string_view option, std::string_view text, int& n, int& ms) {
  size_t colon = text.find(':');
  // Command numbers start at 1, so "0:200" is refused, while "3:0" passes because the wait may be
  // zero.
  std::optional<int> number = colon == std::string_view::npos ? std::nullopt : ParseCount(text.substr(0, colon), 1);
  std::optional<int> millis = number ? ParseCount(text.substr(colon + 1), 0) : std::nullopt;
  if (!millis)
    return base::Error::New(std::string(option) + " wants N:MS, a command number and milliseconds, as 3:200");
  // Both outputs are written only once both numbers are good, so a text that fails leaves them as
  // they were.
  n = *number;
  ms = *millis;
  return {};
}

}  // namespace

// argv starts at the first argument, without the program name. On an error the Options returned
// are default ones, not those read so far. --help sets a flag and does not end the parse, so a bad
// option after it is still an error.
std::pair<Options, base::Error> ParseOptions(int argc, char** argv) {
  Options options;
  bool have_transport = false;
  for (int i = 0; i < argc; ++i) {
    std::string_view arg = argv[i];
    std::string_view value;
    bool has_inline = false;
    if (arg.starts_with("--") && arg.find('=') != std::string_view::npos && !arg.starts_with("--status=")) {
      // The split is at the first equals sign: "--pieces=8" becomes the option "--pieces" and the
      // value "8".
      value = arg.substr(arg.find('=') + 1);
      arg = arg.substr(0, arg.find('='));
      has_inline = true;
    } else if (arg.starts_with("--status=")) {
      // Nine is the length of "--status=", so "--status=SM?KR=26" leaves "SM?KR=26", whose own
      // equals sign ParseForced looks for.
      value = arg.substr(9);
      arg = "--status";
      has_inline = true;
    }
    // Fetches the current option's value: the inline one, or else the next argument, in which case
    // i moves on so that the loop does not read the value as an option. The next argument is taken
    // whatever it looks like: "--record --reload" records to a file named "--reload".
    auto need = [&](std::string& out) -> base::Error {
      if (has_inline) {
        out = std::string(value);
        return {};
      }
      if (i + 1 >= argc) return base::Error::New("option " + std::string(arg) + " needs a value");
      out = argv[++i];
      return {};
    };
    // Writes out only when the number is good. Options that name a command or a size pass a min of
    // 1, because 0 is the default that means the fault is off.
    auto count = [&](int& out, int min) -> base::Error {
      std::string text;
      if (auto err = need(text)) return err;
      std::optional<int> value = ParseCount(text, min);
      if (!value)
        return base::Error::New("option " + std::string(arg) + " wants a number of at least " + std::to_string(min));
      out = *value;
      return {};
    };
    auto transport = [&](Transport kind) -> base::Error {
      // The flag is needed because options.transport starts as Tcp, which cannot tell a default
      // from a choice. Even the same transport given twice is refused.
      if (have_transport) return base::Error::New("give only one of --tcp, --unix, --serial");
      have_transport = true;
      options.transport = kind;
      return need(options.address);
    };
    base::Error err;
    if (arg == "-h" || arg == "--help") options.help = true;
    else if (arg == "-v" || arg == "--verbose") options.verbose = true;
    else if (arg == "--tcp") err = transport(Transport::Tcp);
    else if (arg == "--unix") err = transport(Transport::Unix);
    else if (arg == "--serial") err = transport(Transport::Serial);
    else if (arg == "--keys") err = count(options.synthesise, 0);
    else if (arg == "--close-after") err = count(options.faults.close_after, 1);
    else if (arg == "--cut-reply") err = count(options.faults.cut_reply, 1);
    else if (arg == "--stray-zero") options.faults.stray_zero = true;
    else if (arg == "--pieces") err = count(options.faults.pieces, 1);
    else if (arg == "--delay") err = count(options.faults.delay_ms, 0);
    else if (arg == "--short-frame") err = count(options.faults.short_frame, 1);
    else if (arg == "--hold" || arg == "--stop-reading") {
      // Both options share the N:MS form, and arg decides which pair of fields receives it.
      std::string text;
      err = need(text);
      Faults& f = options.faults;
      if (!err && arg == "--hold") err = ParseNumberAndMs(arg, text, f.hold, f.hold_ms);
      else if (!err) err = ParseNumberAndMs(arg, text, f.stop_reading, f.stop_reading_ms);
    } else if (arg == "--late-reply") err = count(options.faults.late_reply, 1);
    else if (arg == "--cr-inside") err = count(options.faults.cr_inside, 1);
    else if (arg == "--faults-from") err = need(options.faults_from);
    else if (arg == "--slots") err = need(options.slots);
    else if (arg == "--reload") options.reload = true;
    else if (arg == "--record") err = need(options.record);
    else if (arg == "--ready-file") err = need(options.ready_file);
    else if (arg == "--baud") err = count(options.baud, 1);
    else if (arg == "--nagle") options.nagle = true;
    else if (arg == "--replay") err = need(options.replay);
    else if (arg == "--status") {
      std::string text;
      err = need(text);
      if (!err) err = ParseForced(text, options);
    } else if (arg.starts_with("-") && arg != "-") {
      err = base::Error::New("unknown option " + std::string(arg));
    } else if (options.key_file.empty()) {
      // The first bare word is the key file, and a lone "-" counts as one. An empty key_file means
      // that none was given yet.
      options.key_file = std::string(arg);
    } else {
      err = base::Error::New("more than one key file given");
    }
    if (err) return {{}, err};
  }
  // An empty value passes need, so "--tcp=" is caught here. Without a transport option the default
  // address stands.
  if (options.address.empty()) return {{}, base::Error::New("empty address")};
  if (options.faults.stray_zero && options.transport == Transport::Serial)
    return {{}, base::Error::New("--stray-zero and --short-frame apply to network frames only")};
  if (options.faults.short_frame && options.transport == Transport::Serial)
    return {{}, base::Error::New("--stray-zero and --short-frame apply to network frames only")};
  if (options.faults.cr_inside && options.transport != Transport::Serial)
    return {{}, base::Error::New("--cr-inside applies to the serial line only")};
  // Tcp is the default, so --nagle passes when no transport is named.
  if (options.nagle && options.transport != Transport::Tcp)
    return {{}, base::Error::New("--nagle applies to TCP only")};
  // A replay answers from the trace alone: keys or forced statuses would be ignored, silently.
  if (!options.replay.empty() && (!options.key_file.empty() || options.synthesise > 0 || !options.forced.empty()))
    return {{}, base::Error::New("--replay answers from the trace alone: give no key file, --keys or --status")};
  return {options, {}};
}

std::pair<Faults, base::Error> ParseFaults(std::string_view text, Transport transport) {
  std::vector<std::string> words;
  // Words are split at white space alone, with no quoting, so a value cannot contain a space. The
  // text "--hold 3:200\n" gives the words "--hold" and "3:200".
  for (size_t at = 0; at < text.size();) {
    size_t start = text.find_first_not_of(" \t\r\n", at);
    if (start == std::string_view::npos) break;
    // When no white space follows the last word, find_first_of gives npos, and min turns that into
    // the end of the text.
    size_t end = std::min(text.find_first_of(" \t\r\n", start), text.size());
    words.emplace_back(text.substr(start, end - start));
    at = end;
  }
  // The transport goes first (with the default address), so that the checks
  // of options that suit one transport only see the one being served.
  std::string transport_flag = transport == Transport::Serial ? "--serial"
                               : transport == Transport::Unix ? "--unix"
                                                              : "--tcp";
  std::string default_address = Options().address;
  // The pointers lead into transport_flag, default_address and the strings in words, so these must
  // stay alive and unchanged until ParseOptions returns. As a transport is already given here, one
  // named in the text counts as a second and is an error.
  std::vector<char*> argv = {transport_flag.data(), default_address.data()};
  argv.reserve(words.size() + 2);
  for (std::string& word : words) argv.push_back(word.data());
  auto [options, err] = ParseOptions(static_cast<int>(argv.size()), argv.data());
  if (err) return {{}, err};
  Options plain;
  plain.faults = options.faults;
  // The parser accepts these options too, but only the faults are returned, so without this test
  // they would be dropped silently. A field added to Options that is not a fault needs a place in
  // this list or the next test.
  if (!options.key_file.empty() || options.help || options.verbose || options.synthesise || !options.forced.empty() ||
      !options.record.empty() || !options.ready_file.empty() || !options.faults_from.empty() ||
      !options.slots.empty() || options.reload || options.nagle || options.address != plain.address)
    return {{}, base::Error::New("only fault options may be given here")};
  // The line's speed and a replay are the whole run's, fixed at start: not per command.
  if (options.baud > 0 || !options.replay.empty())
    return {{}, base::Error::New("--baud and --replay apply to the whole run: give them on the command line")};
  if (transport == Transport::Serial && (options.faults.stray_zero || options.faults.short_frame))
    return {{}, base::Error::New("--stray-zero and --short-frame apply to network frames only")};
  if (transport != Transport::Serial && options.faults.cr_inside)
    return {{}, base::Error::New("--cr-inside applies to the serial line only")};
  return {options.faults, {}};
}

}  // namespace sim
