#include "base/quote.h"

#include <cstdint>
#include <cstdio>

#include "base/utf8.h"

namespace base {

namespace {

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
    } else if (code < 0xA0) {  // C1 control characters
      AppendHex(out, "\\u%04x", code);
      i += len;
    } else {
      out.append(text.substr(i, len));
      i += len;
    }
  }
  out += '"';
  return out;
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
