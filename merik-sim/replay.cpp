#include "merik-sim/replay.h"

#include <array>
#include <optional>

#include "base/quote.h"
#include "base/read.h"
#include "base/utf8.h"
#include "crc16/crc16.h"
#include "sts6/frame.h"

namespace sim {

namespace {

// The logger's date prefix "YYYY/MM/DD HH:MM:SS ".
constexpr size_t kLogTimeSize = 20;

// Whether `line` starts with the logger's date prefix.
bool HasLogTime(std::string_view line) {
  static constexpr std::string_view kForm = "dddd/dd/dd dd:dd:dd ";
  if (line.size() < kForm.size()) return false;
  for (size_t i = 0; i < kForm.size(); ++i) {
    bool digit = line[i] >= '0' && line[i] <= '9';
    if (kForm[i] == 'd' ? !digit : line[i] != kForm[i]) return false;
  }
  return true;
}

// The value of `n` hex digits at text[at], lower case as the escapes write them.
std::optional<uint32_t> LowerHex(std::string_view text, size_t at, size_t n) {
  if (at + n > text.size()) return std::nullopt;
  uint32_t value = 0;
  for (size_t i = at; i < at + n; ++i) {
    char c = text[i];
    if (c >= '0' && c <= '9') value = value * 16 + static_cast<uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f') value = value * 16 + static_cast<uint32_t>(c - 'a' + 10);
    else return std::nullopt;
  }
  return value;
}

// One escape: how many characters it takes in the text and the bytes it stands for.
struct Escape {
  size_t shown = 0;  // 0: no escape starts here
  char bytes[4] = {};
  size_t size = 0;
};

// The escape at text[at] (a backslash); shown 0 when none starts there.
Escape EscapeAt(std::string_view text, size_t at) {
  static constexpr std::string_view kLetters = "abfnrtv", kBytes = "\a\b\f\n\r\t\v";
  Escape escape;
  if (at + 1 >= text.size()) return escape;
  char kind = text[at + 1];
  if (size_t i = kLetters.find(kind); i != std::string_view::npos) {
    escape.shown = 2;
    escape.bytes[0] = kBytes[i];
    escape.size = 1;
    return escape;
  }
  size_t digits = kind == 'x' ? 2 : kind == 'u' ? 4 : kind == 'U' ? 8 : 0;
  if (digits == 0) return escape;
  auto value = LowerHex(text, at + 2, digits);
  if (!value) return escape;
  if (kind == 'x') {
    escape.bytes[0] = static_cast<char>(*value);
    escape.size = 1;
  } else {
    if (*value > 0x10FFFF || (*value >= 0xD800 && *value <= 0xDFFF)) return escape;
    std::string utf8;
    base::AppendUtf8(utf8, static_cast<char32_t>(*value));
    escape.size = utf8.copy(escape.bytes, sizeof escape.bytes);
  }
  escape.shown = 2 + digits;
  return escape;
}

// The most escapes of one reply tried both ways to make its checksum hold.
constexpr size_t kMaxAmbiguous = 10;

// Where an escape was read in a decoded text: its place in the output, and
// both readings' sizes.
struct EscapeRead {
  size_t out_at = 0;    // where its bytes start in the text decoded
  size_t shown_at = 0;  // where it starts in the escaped text
  size_t shown = 0, size = 0;
};

// Appends the bytes `shown` stands for to `out` (every escape read as one) and
// notes the first kMaxAmbiguous + 1 escapes in `escapes`. Linear in the text.
void AppendUnescaped(std::string_view shown, std::string& out, std::vector<EscapeRead>* escapes = nullptr) {
  const size_t base = out.size();
  size_t plain = 0;
  for (size_t at = shown.find('\\'); at != std::string_view::npos; at = shown.find('\\', at + 1)) {
    Escape escape = EscapeAt(shown, at);
    if (escape.shown == 0) continue;
    out.append(shown.substr(plain, at - plain));
    if (escapes != nullptr && escapes->size() <= kMaxAmbiguous)
      escapes->push_back({out.size() - base, at, escape.shown, escape.size});
    out.append(escape.bytes, escape.size);
    at += escape.shown - 1;
    plain = at + 1;
  }
  out.append(shown.substr(plain));
}

// CRC-16/ARC as a map over GF(2): with a start value of 0 and no final XOR,
// the checksum of a text A followed by B is Shift(crc(A), |B|) XOR crc(B), where
// Shift runs the register over |B| zero bytes, a linear map of its 16 bits.
// So a reading of a reply made of pieces is checked from each piece's own
// checksum and length, without running over the reply's bytes again.
using Linear = std::array<uint16_t, 16>;  // the images of the 16 one-bit values

constexpr crc16::Table kTable = crc16::makeTableReverse(0x8005);

uint16_t Apply(const Linear& map, uint16_t value) {
  uint16_t out = 0;
  for (int bit = 0; bit < 16; ++bit)
    if (value & (1u << bit)) out ^= map[bit];
  return out;
}

Linear Compose(const Linear& outer, const Linear& inner) {
  Linear out{};
  for (int bit = 0; bit < 16; ++bit) out[bit] = Apply(outer, inner[bit]);
  return out;
}

// The register run over `zeros` zero bytes.
Linear Shift(size_t zeros) {
  Linear step{}, result{};
  for (int bit = 0; bit < 16; ++bit) {
    const uint16_t value = static_cast<uint16_t>(1u << bit);
    step[bit] = static_cast<uint16_t>((value >> 8) ^ kTable[value & 0xFF]);
    result[bit] = value;
  }
  for (; zeros > 0; zeros >>= 1, step = Compose(step, step))
    if (zeros & 1) result = Compose(step, result);
  return result;
}

// A piece of a reading: its own checksum and the shift its length makes.
struct CrcPiece {
  uint16_t crc = 0;
  Linear shift{};
};

CrcPiece PieceOf(std::string_view bytes) { return {crc16::ChecksumSTS(bytes), Shift(bytes.size())}; }

// Whether the line (without its CR) ends in the checksum of what precedes it.
bool ChecksumHolds(std::string_view line) {
  if (line.size() < 4) return false;
  char digits[4];
  crc16::ChecksumDigits(line.substr(0, line.size() - 4), digits);
  return line.substr(line.size() - 4) == std::string_view(digits, 4);
}

// A serial reply's bytes, appended to `out`. The link leaves a backslash as it
// is, so "\n" may have been a line feed or a backslash and an "n": of the
// readings, the one whose checksum holds is the module's. The readings are
// told apart by their checksums alone (CrcPiece), so the search costs the
// same whatever the reply's length; `budget` bounds it over a whole trace.
// False when the budget is spent.
bool AppendReply(std::string_view shown, std::string& out, size_t& budget) {
  const size_t start = out.size();
  std::vector<EscapeRead> escapes;
  AppendUnescaped(shown, out, &escapes);
  const std::string_view reply = std::string_view(out).substr(start);
  if (escapes.empty() || escapes.size() > kMaxAmbiguous || ChecksumHolds(reply)) return true;
  // The checksum digits must lie in the plain text after the last escape: the
  // link never escapes a hex digit.
  const EscapeRead& last = escapes.back();
  if (reply.size() < last.out_at + last.size + 4) return true;
  const size_t readings = size_t{1} << escapes.size();
  if (budget < readings) return false;
  budget -= readings;
  // Pieces: plain text, then each escape's two readings with the plain text after it.
  std::vector<CrcPiece> plain, as_bytes, as_text;
  size_t at = 0;
  for (const EscapeRead& escape : escapes) {
    plain.push_back(PieceOf(reply.substr(at, escape.out_at - at)));
    as_bytes.push_back(PieceOf(reply.substr(escape.out_at, escape.size)));
    as_text.push_back(PieceOf(shown.substr(escape.shown_at, escape.shown)));
    at = escape.out_at + escape.size;
  }
  plain.push_back(PieceOf(reply.substr(at, reply.size() - 4 - at)));
  const std::string_view digits = reply.substr(reply.size() - 4);
  for (size_t literal = 1; literal < readings; ++literal) {
    uint16_t crc = plain[0].crc;
    for (size_t i = 0; i < escapes.size(); ++i) {
      const CrcPiece& escape = (literal >> i) & 1 ? as_text[i] : as_bytes[i];
      crc = static_cast<uint16_t>(Apply(escape.shift, crc) ^ escape.crc);
      crc = static_cast<uint16_t>(Apply(plain[i + 1].shift, crc) ^ plain[i + 1].crc);
    }
    char text[4];
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (int i = 0; i < 4; ++i) text[i] = kHex[(crc >> (12 - 4 * i)) & 0xF];
    if (digits != std::string_view(text, 4)) continue;
    // This reading holds: rebuild the reply with those escapes as written.
    std::string reading;
    reading.reserve(reply.size() + 64);
    size_t from = 0;
    for (size_t i = 0; i < escapes.size(); ++i) {
      reading.append(reply.substr(from, escapes[i].out_at - from));
      reading.append((literal >> i) & 1 ? shown.substr(escapes[i].shown_at, escapes[i].shown)
                                        : reply.substr(escapes[i].out_at, escapes[i].size));
      from = escapes[i].out_at + escapes[i].size;
    }
    reading.append(reply.substr(from));
    out.resize(start);
    out += reading;
    return true;
  }
  return true;
}

// The value of one upper-case hex digit, or -1.
int HexDigit(char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1; }

// The bytes of an upper-case hex text, as the link writes frames.
std::optional<std::string> FromHex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  bytes.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    int high = HexDigit(hex[i]), low = HexDigit(hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes += static_cast<char>(high * 16 + low);
  }
  return bytes;
}

// Whether `text` is upper-case hex throughout (and not empty).
bool IsHex(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (HexDigit(c) < 0) return false;
  return true;
}

// Module text as the link shows it: escaped, the CR that ends a reply raw.
std::string Shown(std::string_view text) {
  const bool ends_reply = !text.empty() && text.back() == sts6::kLineEnd;
  if (ends_reply) text.remove_suffix(1);
  return base::Escape(text) + (ends_reply ? "\r" : "");
}

// Whether `head` is a frame's length field and header announcing `payload` bytes.
bool HeadFits(std::string_view head, size_t payload) {
  if (head.size() != sts6::kFrameHeadSize || head.substr(2) != sts6::kHeader) return false;
  auto [size, err] = sts6::PayloadSize(static_cast<unsigned char>(head[0]), static_cast<unsigned char>(head[1]));
  return !err && size == payload;
}

// The hex of a frame's length field and header, as the link writes it.
bool LooksLikeFrameHex(std::string_view hex) {
  static const std::string kHeaderHex = [] {
    std::string hex;
    for (unsigned char c : sts6::kHeader) {
      hex += "0123456789ABCDEF"[c >> 4];
      hex += "0123456789ABCDEF"[c & 0xF];
    }
    return hex;
  }();
  return hex.size() >= 4 + kHeaderHex.size() && IsHex(hex) && hex.substr(4, kHeaderHex.size()) == kHeaderHex;
}

// The longest escaped text of a payload: "\xNN" is the longest escape per byte.
constexpr size_t kMaxShown = 4 * sts6::kMaxPayload;

base::Error LineError(size_t number, const std::string& what) {
  return base::Error::New("line " + std::to_string(number) + ": " + what);
}

// Reads a trace's lines into a Trace, one line at a time.
class Reader {
 public:
  explicit Reader(std::string_view text) {
    // Room for everything, reserved once: memory not used is never touched,
    // and no copy is made as the texts grow.
    trace_.bytes.reserve(text.size());
    size_t sends = 0, recvs = 0;
    for (size_t at = text.find(" SEND "); at != std::string_view::npos; at = text.find(" SEND ", at + 1)) ++sends;
    for (size_t at = text.find(" RECV "); at != std::string_view::npos; at = text.find(" RECV ", at + 1)) ++recvs;
    trace_.exchanges.reserve(sends);
    trace_.replies.reserve(recvs);
  }

  base::Error Line(size_t number, std::string_view line) {
    // Line ends converted to CR LF are told by the first command line: the
    // link never ends one with a raw CR.
    if (!HasLogTime(line)) return {};
    std::string_view body = line.substr(kLogTimeSize);
    if (body.starts_with("SEND ")) {
      const bool crlf = line.ends_with('\r');
      if (!mailed_) mailed_ = crlf;
      else if (*mailed_ != crlf)
        return LineError(number,
                         "the trace's line ends are mixed, some CR LF and some LF alone: ask for the file as the "
                         "program wrote it");
    }
    if (mailed_.value_or(false) && body.ends_with('\r')) body.remove_suffix(1);
    const bool after_read_error = after_read_error_;
    after_read_error_ = body.starts_with("read error");
    if (body.starts_with("SEND ")) return Command(number, body.substr(5));
    if (body.starts_with("RECV ")) return Reply(number, body.substr(5), after_read_error);
    if (body.starts_with("discarded a reply to another command") && !trace_.exchanges.empty() &&
        trace_.exchanges.back().replies > 0)
      discarded_ = true;
    return {};
  }

  Trace Take() { return std::move(trace_); }

 private:
  Span Append(std::string_view bytes) {
    Span span{static_cast<uint32_t>(trace_.bytes.size()), static_cast<uint32_t>(bytes.size())};
    trace_.bytes.append(bytes);
    return span;
  }

  bool Awaiting() const { return !trace_.exchanges.empty() && (trace_.exchanges.back().replies == 0 || discarded_); }

  base::Error Command(size_t number, std::string_view text) {
    if (!trace_.exchanges.empty() && trace_.exchanges.back().replies == 0)
      return LineError(number, "a second command before the reply to the one before it");
    discarded_ = false;
    TracedExchange exchange;
    exchange.first_reply = static_cast<uint32_t>(trace_.replies.size());
    const size_t space = text.rfind(' ');
    if (space != std::string_view::npos && LooksLikeFrameHex(text.substr(space + 1))) {
      // Network form: the frame's hex is exact, and its text must agree with it.
      const std::string_view hex = text.substr(space + 1);
      if (hex.size() > 2 * (sts6::kFrameHeadSize + sts6::kMaxPayload))
        return LineError(number, "a command longer than a network frame carries");
      auto frame = FromHex(hex);
      std::string_view payload = frame ? std::string_view(*frame).substr(sts6::kFrameHeadSize) : "";
      if (!frame || payload.empty() || payload.back() != sts6::kLineEnd ||
          !HeadFits(std::string_view(*frame).substr(0, sts6::kFrameHeadSize), payload.size()) ||
          base::Escape(payload.substr(0, payload.size() - 1)) != text.substr(0, space))
        return LineError(number, "a command whose frame in hex does not agree with its text");
      exchange.command = Append(payload.substr(0, payload.size() - 1));
      exchange.exact = true;
    } else {
      if (text.size() > kMaxShown) return LineError(number, "a command longer than a network frame carries");
      exchange.command = Append(text);
    }
    trace_.exchanges.push_back(exchange);
    return {};
  }

  base::Error Reply(size_t number, std::string_view text, bool after_read_error) {
    if (!Awaiting()) return LineError(number, "a reply with no command before it");
    discarded_ = false;
    TracedExchange& exchange = trace_.exchanges.back();
    const size_t start = trace_.bytes.size();
    if (exchange.exact) {
      if (auto err = NetworkReply(number, text)) return err;
    } else if (base::Error err = SerialReply(number, text, after_read_error)) {
      return err;
    }
    if (trace_.bytes.size() - start > sts6::kMaxPayload) {
      trace_.bytes.resize(start);
      return LineError(number, "a reply longer than a network frame carries");
    }
    trace_.replies.push_back({static_cast<uint32_t>(start), static_cast<uint32_t>(trace_.bytes.size() - start)});
    ++exchange.replies;
    return {};
  }

  // "<hex of the head> <hex of the payload> <payload shown>"; the shown text
  // may have lost its final CR (or had it taken with a mailed line end).
  base::Error NetworkReply(size_t number, std::string_view text) {
    const size_t first = text.find(' ');
    const size_t second = first == std::string_view::npos ? first : text.find(' ', first + 1);
    if (second == std::string_view::npos)
      return LineError(number, "a reply to a network command that is not in the network form");
    const std::string_view payload_hex = text.substr(first + 1, second - first - 1);
    if (first != 2 * sts6::kFrameHeadSize)
      return LineError(number, "a reply whose frame in hex does not hold together");
    if (payload_hex.size() > 2 * sts6::kMaxPayload)
      return LineError(number, "a reply longer than a network frame carries");
    auto head = FromHex(text.substr(0, first));
    auto payload = FromHex(payload_hex);
    if (!head || !payload || !HeadFits(*head, payload->size()))
      return LineError(number, "a reply whose frame in hex does not hold together");
    const std::string shown = Shown(*payload);
    const std::string_view written = text.substr(second + 1);
    const bool lost_cr = shown.ends_with('\r') && written == std::string_view(shown).substr(0, shown.size() - 1);
    if (written != shown && !lost_cr)
      return LineError(number, "a reply whose frame in hex does not agree with its text");
    trace_.bytes.append(*payload);
    return {};
  }

  // The escaped text, its CR raw when the reply had one. A reply without a CR
  // broke off, and the link said so in a "read error" line just before; a
  // reply that lacks its CR without one lost it on the way to support.
  base::Error SerialReply(size_t number, std::string_view text, bool after_read_error) {
    const bool ended = !text.empty() && text.back() == sts6::kLineEnd;
    if (ended) text.remove_suffix(1);
    if (text.size() > kMaxShown) return LineError(number, "a reply longer than a network frame carries");
    if (!AppendReply(text, trace_.bytes, search_budget_))
      return LineError(number,
                       "more replies whose escapes read two ways than a module's trace holds: the trace was made "
                       "up");
    if (ended || !after_read_error) trace_.bytes += sts6::kLineEnd;
    return {};
  }

  Trace trace_;
  std::optional<bool> mailed_;     // line ends converted to CR LF; unknown before the first command
  bool after_read_error_ = false;  // the link's last line said a read failed
  bool discarded_ = false;         // the last reply was discarded: another follows for the same command
  // Readings of ambiguous replies tried, over the whole trace: far more than
  // any module's text needs, and a second or so of work at most.
  size_t search_budget_ = size_t{1} << 20;
};

// The first byte (from 1) at which `arrived` differs from `traced`.
size_t FirstDifference(std::string_view traced, std::string_view arrived) {
  size_t i = 0;
  while (i < traced.size() && i < arrived.size() && traced[i] == arrived[i]) ++i;
  return i + 1;
}

}  // namespace

std::string Unescape(std::string_view shown) {
  std::string out;
  AppendUnescaped(shown, out);
  return out;
}

std::pair<Trace, base::Error> ParseTrace(std::string_view text) {
  if (text.size() > kMaxTraceBytes)
    return {{}, base::Error::New("larger than " + std::to_string(kMaxTraceBytes) + " bytes")};
  Reader reader(text);
  size_t number = 0;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (base::Error err = reader.Line(++number, line)) return {{}, err};
  }
  return {reader.Take(), base::Error()};
}

std::pair<Trace, base::Error> LoadTrace(const std::string& path) {
  Trace trace;
  {
    auto [text, err] = base::ReadFile(path, false, kMaxTraceBytes);
    if (err) return {{}, err};
    auto [parsed, parse_err] = ParseTrace(text);
    if (parse_err) return {{}, base::Error::Wrap("trace " + base::PlainOrQuoted(path) + ": ", parse_err)};
    trace = std::move(parsed);
  }
  if (trace.exchanges.empty())
    return {{}, base::Error::New("trace " + base::PlainOrQuoted(path) + " holds no SEND line of the module link")};
  return {std::move(trace), base::Error()};
}

std::pair<std::vector<std::string_view>, base::Error> ReplayAnswer(const Trace& trace, int number,
                                                                   std::string_view line) {
  // Built by appending: GCC 12 warns falsely (-Wrestrict) on a literal plus a
  // temporary text here in a cross Release build.
  std::string arrived = "\"";
  arrived += base::Escape(line);
  arrived += '"';
  std::string nth = "command ";
  nth += std::to_string(number);
  if (number < 1 || static_cast<size_t>(number) > trace.exchanges.size())
    return {{},
            base::Error::New(nth + " is past the end of the trace, which holds " +
                             std::to_string(trace.exchanges.size()) + " commands; arrived " + arrived)};
  const TracedExchange& traced = trace.exchanges[static_cast<size_t>(number) - 1];
  const std::string_view command = trace.Text(traced.command);
  const std::string shown = base::Escape(command);
  const bool same = traced.exact ? line == command : base::Escape(line) == command;
  if (!same) {
    const std::string bytes = traced.exact ? std::string(command) : Unescape(command);
    const size_t at = FirstDifference(bytes, line);
    return {{},
            base::Error::New(nth + " differs from the trace at byte " + std::to_string(at) + ": the trace holds \"" +
                             shown + "\", arrived " + arrived)};
  }
  if (traced.replies == 0)
    return {{}, base::Error::New("the trace ends before the reply to " + nth + " \"" + shown + "\"")};
  std::vector<std::string_view> replies;
  for (uint32_t i = 0; i < traced.replies; ++i) replies.push_back(trace.Reply(traced, i));
  return {std::move(replies), base::Error()};
}

}  // namespace sim
