#include "merik-sim/replay.h"

#include <optional>

#include "base/quote.h"
#include "base/read.h"
#include "base/utf8.h"
#include "crc16/crc16.h"
#include "sts6/frame.h"

namespace sim {

namespace {

// Whether `line` starts with the logger's date prefix "YYYY/MM/DD HH:MM:SS ".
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

// A piece of escaped text: a run of plain text, or one escape and its bytes.
struct Piece {
  std::string_view shown;  // as written
  std::string bytes;       // what it stands for when read as an escape
  bool escape = false;
};

// The escape at text[at] (a backslash), or nothing when none starts there.
std::optional<Piece> EscapeAt(std::string_view text, size_t at) {
  static constexpr std::string_view kLetters = "abfnrtv", kBytes = "\a\b\f\n\r\t\v";
  if (at + 1 >= text.size()) return std::nullopt;
  char kind = text[at + 1];
  if (size_t i = kLetters.find(kind); i != std::string_view::npos)
    return Piece{text.substr(at, 2), std::string(1, kBytes[i]), true};
  size_t digits = kind == 'x' ? 2 : kind == 'u' ? 4 : kind == 'U' ? 8 : 0;
  if (digits == 0) return std::nullopt;
  auto value = LowerHex(text, at + 2, digits);
  if (!value) return std::nullopt;
  Piece piece{text.substr(at, 2 + digits), {}, true};
  if (kind == 'x') {
    piece.bytes.assign(1, static_cast<char>(*value));
  } else {
    if (*value > 0x10FFFF || (*value >= 0xD800 && *value <= 0xDFFF)) return std::nullopt;
    base::AppendUtf8(piece.bytes, static_cast<char32_t>(*value));
  }
  return piece;
}

std::vector<Piece> Pieces(std::string_view text) {
  std::vector<Piece> pieces;
  size_t plain = 0;
  for (size_t at = text.find('\\'); at != std::string_view::npos; at = text.find('\\', at + 1)) {
    auto escape = EscapeAt(text, at);
    if (!escape) continue;
    if (at > plain) pieces.push_back({text.substr(plain, at - plain), {}, false});
    at += escape->shown.size() - 1;
    plain = at + 1;
    pieces.push_back(std::move(*escape));
  }
  if (plain < text.size()) pieces.push_back({text.substr(plain), {}, false});
  return pieces;
}

// The pieces joined; the escapes whose bit is set in `literal` read as written.
std::string Join(const std::vector<Piece>& pieces, unsigned literal) {
  std::string out;
  unsigned bit = 1;
  for (const Piece& piece : pieces) {
    if (!piece.escape) {
      out += piece.shown;
      continue;
    }
    out += (literal & bit) ? std::string(piece.shown) : piece.bytes;
    bit <<= 1;
  }
  return out;
}

// Whether the line (without its CR) ends in the checksum of what precedes it.
bool ChecksumHolds(std::string_view line) {
  return line.size() >= 4 && line.substr(line.size() - 4) == crc16::ChecksumText(line.substr(0, line.size() - 4));
}

// The most escapes tried both ways to make a reply's checksum hold.
constexpr size_t kMaxAmbiguous = 10;

// A serial reply's bytes. The link leaves a backslash as it is, so "\n" may
// have been a line feed or a backslash and an "n": of the readings, the one
// whose checksum holds is the module's.
std::string DecodeReply(std::string_view shown) {
  std::vector<Piece> pieces = Pieces(shown);
  std::string reply = Join(pieces, 0);
  size_t escapes = 0;
  for (const Piece& piece : pieces) escapes += piece.escape ? 1 : 0;
  if (ChecksumHolds(reply) || escapes == 0 || escapes > kMaxAmbiguous) return reply;
  for (unsigned literal = 1; literal < (1u << escapes); ++literal) {
    std::string reading = Join(pieces, literal);
    if (ChecksumHolds(reading)) return reading;
  }
  return reply;
}

// The bytes of an upper-case hex text, as the link writes frames.
std::optional<std::string> FromHex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  auto digit = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1; };
  std::string bytes;
  bytes.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    int high = digit(hex[i]), low = digit(hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes += static_cast<char>(high * 16 + low);
  }
  return bytes;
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

// A network SEND: "<shown> <hex of the frame>", the shown text the frame's.
std::optional<TracedExchange> NetworkCommand(std::string_view text) {
  size_t space = text.rfind(' ');
  if (space == std::string_view::npos) return std::nullopt;
  auto frame = FromHex(text.substr(space + 1));
  if (!frame || frame->size() <= sts6::kFrameHeadSize || frame->back() != sts6::kLineEnd) return std::nullopt;
  std::string_view payload = std::string_view(*frame).substr(sts6::kFrameHeadSize);
  if (!HeadFits(std::string_view(*frame).substr(0, sts6::kFrameHeadSize), payload.size())) return std::nullopt;
  std::string_view line = payload.substr(0, payload.size() - 1);
  if (base::Escape(line) != text.substr(0, space)) return std::nullopt;
  return TracedExchange{std::string(line), std::string(text.substr(0, space)), true, false, {}};
}

// A network RECV: "<hex of the head> <hex of the payload> <payload shown>".
std::optional<std::string> NetworkReply(std::string_view text) {
  size_t first = text.find(' ');
  size_t second = first == std::string_view::npos ? first : text.find(' ', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  auto head = FromHex(text.substr(0, first));
  auto payload = FromHex(text.substr(first + 1, second - first - 1));
  if (!head || !payload || !HeadFits(*head, payload->size()) || Shown(*payload) != text.substr(second + 1))
    return std::nullopt;
  return payload;
}

TracedExchange SerialCommand(std::string_view text) {
  return TracedExchange{Unescape(text), std::string(text), false, false, {}};
}

std::string SerialReply(std::string_view text) {
  const bool ended = !text.empty() && text.back() == sts6::kLineEnd;
  if (ended) text.remove_suffix(1);
  std::string reply = DecodeReply(text);
  if (ended) reply += sts6::kLineEnd;
  return reply;
}

base::Error LineError(size_t number, const std::string& what) {
  return base::Error::New("line " + std::to_string(number) + ": " + what);
}

}  // namespace

std::string Unescape(std::string_view shown) { return Join(Pieces(shown), 0); }

std::pair<Trace, base::Error> ParseTrace(std::string_view text) {
  Trace trace;
  size_t number = 0;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    ++number;
    if (!HasLogTime(line)) continue;
    line.remove_prefix(20);
    const bool awaiting = !trace.exchanges.empty() && !trace.exchanges.back().answered;
    if (line.starts_with("SEND ")) {
      if (awaiting) return {{}, LineError(number, "a second command before the reply to the one before it")};
      // The link never ends a SEND line with a raw CR: one there came from a mail or an editor.
      if (line.ends_with('\r')) line.remove_suffix(1);
      auto network = NetworkCommand(line.substr(5));
      trace.exchanges.push_back(network ? std::move(*network) : SerialCommand(line.substr(5)));
    } else if (line.starts_with("RECV ")) {
      if (!awaiting) return {{}, LineError(number, "a reply with no command before it")};
      auto network = NetworkReply(line.substr(5));
      std::string reply = network ? std::move(*network) : SerialReply(line.substr(5));
      if (reply.size() > sts6::kMaxPayload)
        return {{}, LineError(number, "a reply longer than a network frame carries")};
      trace.exchanges.back().reply = std::move(reply);
      trace.exchanges.back().answered = true;
    }
  }
  return {std::move(trace), base::Error()};
}

std::pair<Trace, base::Error> LoadTrace(const std::string& path) {
  auto [text, err] = base::ReadFile(path, false, kMaxTraceBytes);
  if (err) return {{}, err};
  auto [trace, parse_err] = ParseTrace(text);
  if (parse_err) return {{}, base::Error::Wrap("trace " + base::PlainOrQuoted(path) + ": ", parse_err)};
  if (trace.exchanges.empty())
    return {{}, base::Error::New("trace " + base::PlainOrQuoted(path) + " holds no SEND line of the module link")};
  return {std::move(trace), base::Error()};
}

std::pair<std::string_view, base::Error> ReplayAnswer(const Trace& trace, int number, std::string_view line) {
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
  const bool same = traced.exact ? line == traced.command : base::Escape(line) == traced.shown;
  if (!same)
    return {{},
            base::Error::New(nth + " differs from the trace: the trace holds \"" + base::Escape(traced.shown) +
                             "\", arrived " + arrived)};
  if (!traced.answered)
    return {{},
            base::Error::New("the trace ends before the reply to " + nth + " \"" + base::Escape(traced.shown) + "\"")};
  return {traced.reply, base::Error()};
}

}  // namespace sim
