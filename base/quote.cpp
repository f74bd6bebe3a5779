/*
 * Turns arbitrary bytes into one-line text for messages. Quote walks the input, handling ASCII
 * directly and decoding the rest as UTF-8, where a table of ranges decides what prints. Escape and
 * PlainOrQuoted work on Quote's output, so a change to its escapes affects them. FirstUnprintable
 * repeats the same tests and has to be kept in step.
 */
#include "base/quote.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iterator>

#include "base/unprintable_table.h"
#include "base/utf8.h"

namespace base {

namespace {

// Whether the code point prints: not a separator (but the blank), control,
// format, surrogate, private-use or unassigned code point.
bool Prints(uint32_t code) {
  // Finds the first range that begins after the code point; only the range before it can contain
  // the code point. This relies on the table being sorted and free of overlaps.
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
    // Plain char may be signed; without the cast, bytes from 0x80 up could be negative and pass
    // for ASCII.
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
      // Only the one bad byte is consumed, so a valid sequence right behind it is still
      // recognised.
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

std::string Escape(std::string_view text) {
  const std::string quoted = Quote(text);
  const std::string_view inner = std::string_view(quoted).substr(1, quoted.size() - 2);
  std::string out;
  out.reserve(inner.size());
  // A text of a backslash and n arrives as two backslashes and n: the first is skipped, the second
  // copied, and n follows as itself.
  for (size_t i = 0; i < inner.size(); ++i) {
    // Every escape Quote makes starts with a backslash and is followed by at
    // least one character; only \" and \\ are undone.
    if (inner[i] == '\\' && (inner[i + 1] == '"' || inner[i + 1] == '\\')) ++i;
    out += inner[i];
  }
  return out;
}

std::string PlainOrQuoted(std::string_view text) {
  std::string quoted = Quote(text);
  // Each escape is longer than what it replaces (U+00A0 grows from 2 bytes to 6), so a growth of
  // just the two quotes means nothing was escaped.
  if (quoted.size() == text.size() + 2) return std::string(text);
  return quoted;
}

size_t FirstUnprintable(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      // Quotes and backslashes count as printing here, though Quote escapes them.
      if (c < 0x20 || c == 0x7F) return i;
      ++i;
      continue;
    }
    uint32_t code = 0;
    const size_t len = Utf8SequenceLength(text, i, code);
    if (len == 0 || !Prints(code)) return i;
    i += len;
  }
  return std::string_view::npos;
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
