#include "base/quote.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iterator>

#include "base/unprintable_table.h"

namespace base {

namespace {

// Length of the valid UTF-8 sequence that starts text[i] (2 to 4), or 0.
size_t Utf8SequenceLength(std::string_view text, size_t i, uint32_t& code) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char b = byte(i);
  size_t len;
  uint32_t min;
  if ((b & 0xE0) == 0xC0) { len = 2; code = b & 0x1F; min = 0x80; }
  else if ((b & 0xF0) == 0xE0) { len = 3; code = b & 0x0F; min = 0x800; }
  else if ((b & 0xF8) == 0xF0) { len = 4; code = b & 0x07; min = 0x10000; }
  else return 0;
  if (i + len > text.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(i + k) & 0x3F);
  }
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return len;
}

// Whether the code point prints: not a separator (but the blank), control,
// format, surrogate, private-use or unassigned code point.
bool Prints(uint32_t code) {
  auto after = std::upper_bound(std::begin(kUnprintable), std::end(kUnprintable), code,
                                [](uint32_t c, const CodeRange& range) { return c < range.first; });
  return after == std::begin(kUnprintable) || code > std::prev(after)->last;
}

void AppendHex(std::string& out, const char* form, unsigned value) {
  char buf[16];
  std::snprintf(buf, sizeof buf, form, value);
  out += buf;
}

}  // namespace

std::string Quote(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
          if (c < 0x20 || c == 0x7F) AppendHex(out, "\\x%02x", c);
          else out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    uint32_t code = 0;
    size_t len = Utf8SequenceLength(text, i, code);
    if (len == 0) {
      AppendHex(out, "\\x%02x", c);
      ++i;
    } else if (!Prints(code)) {  // C1 controls, separators, format characters, unassigned ...
      AppendHex(out, code > 0xFFFF ? "\\U%08x" : "\\u%04x", code);
      i += len;
    } else {
      out.append(text.substr(i, len));
      i += len;
    }
  }
  out += '"';
  return out;
}

std::string PlainOrQuoted(std::string_view text) {
  std::string quoted = Quote(text);
  if (quoted.size() == text.size() + 2) return std::string(text);
  return quoted;
}

std::string QuoteList(const std::vector<std::string>& texts) {
  std::string out = "[]string{";
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i) out += ", ";
    out += Quote(texts[i]);
  }
  out += '}';
  return out;
}

}  // namespace base
