#include "env/toml_scan.h"

#include <charconv>
#include <string>

#include "base/utf8.h"

namespace env {

namespace {

bool IsBareKeyChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The code point written as `digits` hexadecimal digits at text[i]; -1 when
// they are not all there, not hexadecimal, or no Unicode scalar value.
long HexCode(std::string_view text, size_t i, size_t digits) {
  if (i + digits > text.size()) return -1;
  unsigned long code = 0;
  const char* begin = text.data() + i;
  auto [end, ec] = std::from_chars(begin, begin + digits, code, 16);
  if (ec != std::errc() || end != begin + digits) return -1;
  if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return -1;
  return static_cast<long>(code);
}

// The body of a basic string with its escapes undone, so that a key spelled
// with escapes ("tok\u0065n") reads as the parser reads it. An escape that
// does not read stays as it is: the parser refuses it anyway.
std::string Unescape(std::string_view body) {
  std::string out;
  for (size_t i = 0; i < body.size(); ++i) {
    if (body[i] != '\\' || i + 1 == body.size()) {
      out += body[i];
      continue;
    }
    const char kind = body[i + 1];
    const size_t digits = kind == 'u' ? 4 : kind == 'U' ? 8 : kind == 'x' ? 2 : 0;
    if (digits) {
      long code = HexCode(body, i + 2, digits);
      if (code < 0) {
        out += body[i];
        continue;
      }
      base::AppendUtf8(out, static_cast<char32_t>(code));
      i += 1 + digits;
      continue;
    }
    static constexpr std::string_view kFrom = "btnfre\"\\", kTo = "\b\t\n\f\r\x1b\"\\";
    const size_t at = kFrom.find(kind);
    out += at == std::string_view::npos ? body.substr(i, 2) : std::string_view(&kTo[at], 1);
    ++i;
  }
  return out;
}

class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  TomlScan Run() {
    // The parser skips a byte order mark; line 1 begins behind it.
    constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    if (text_.starts_with(kByteOrderMark)) i_ = line_start_ = kByteOrderMark.size();
    while (i_ < text_.size()) Step();
    CloseToken();
    return std::move(scan_);
  }

 private:
  // A bracket the scan is inside: '[' an array, '{' an inline table.
  struct Frame {
    char kind;
    size_t depth;  // depth of the values directly inside
  };
  // The token statement in progress, if any.
  struct OpenToken {
    size_t level;  // frames_.size() where its key stood
    size_t first;
  };
  struct Key {
    size_t parts = 0;
    std::string last;  // the last part as the parser reads it (unquoted, escapes undone), lower-cased
  };

  char At(size_t k) const { return i_ + k < text_.size() ? text_[i_ + k] : '\0'; }

  void NewLine() {
    ++line_;
    line_start_ = i_ + 1;
  }

  void SkipBlanks() {
    while (At(0) == ' ' || At(0) == '\t') ++i_;
  }

  void SkipComment() {
    while (i_ < text_.size() && text_[i_] != '\n') ++i_;
  }

  // Skips a string starting at i_ (one of the four kinds); returns its body.
  std::string_view SkipString() {
    const char quote = At(0);
    const bool multi = At(1) == quote && At(2) == quote;
    const bool basic = quote == '"';
    i_ += multi ? 3 : 1;
    const size_t begin = i_;
    while (i_ < text_.size()) {
      char c = text_[i_];
      if (basic && c == '\\') {
        i_ += At(1) == '\n' ? 1 : 2;  // a line-ending backslash: the newline is counted below
        continue;
      }
      if (c == '\n') {
        if (!multi) break;  // an unterminated string ends with its line
        NewLine();
      }
      if (c == quote && (!multi || (At(1) == quote && At(2) == quote))) {
        std::string_view body = text_.substr(begin, i_ - begin);
        i_ += multi ? 3 : 1;
        while (multi && At(0) == quote) ++i_;  // up to two quotes may end the body
        return body;
      }
      ++i_;
    }
    return text_.substr(begin, i_ - begin);
  }

  // A dotted key: parts (bare or quoted) separated by dots and blanks.
  Key ReadKey() {
    Key key;
    for (;;) {
      SkipBlanks();
      if (At(0) == '"') {
        key.last = Lower(Unescape(SkipString()));
      } else if (At(0) == '\'') {
        key.last = Lower(SkipString());
      } else if (IsBareKeyChar(At(0))) {
        size_t begin = i_;
        while (IsBareKeyChar(At(0))) ++i_;
        key.last = Lower(text_.substr(begin, i_ - begin));
      } else {
        return key;
      }
      ++key.parts;
      SkipBlanks();
      if (At(0) != '.') return key;
      ++i_;
    }
  }

  void CheckDepth(size_t depth, size_t line, size_t column) {
    if (depth > kMaxKeyDepth && !scan_.too_deep) scan_.too_deep = TomlScan::Position{line, column};
  }

  void CloseToken() {
    if (token_) scan_.tokens.push_back({token_->first, line_});
    token_.reset();
  }

  // A table header: [a.b] or [[a.b]]; keys after it start this deep.
  void Header() {
    const size_t column = i_ - line_start_ + 1;
    const bool array = At(1) == '[';
    i_ += array ? 2 : 1;
    Key key = ReadKey();
    header_depth_ = key.parts + (array ? 1 : 0);
    CheckDepth(header_depth_, line_, column);
    expect_key_ = false;  // the rest of the line is the closing bracket and a comment
  }

  // A key and its "=", at the start of a statement.
  void KeyValue() {
    const size_t line = line_, column = i_ - line_start_ + 1;
    Key key = ReadKey();
    expect_key_ = false;
    if (key.parts == 0) return;  // not a key: the character is read as part of a value
    const size_t base = frames_.empty() ? header_depth_ : frames_.back().depth;
    value_depth_ = base + key.parts;
    CheckDepth(value_depth_, line, column);
    SkipBlanks();
    if (At(0) == '=') ++i_;
    if (key.last == "token" && !token_) token_ = OpenToken{frames_.size(), line};
  }

  void Open(char kind) {
    const size_t depth = kind == '[' ? value_depth_ + 1 : value_depth_;
    CheckDepth(depth, line_, i_ - line_start_ + 1);
    frames_.push_back({kind, depth});
    value_depth_ = depth;
    expect_key_ = kind == '{';
    ++i_;
  }

  void Close() {
    ++i_;
    if (frames_.empty()) return;
    frames_.pop_back();
    if (token_ && frames_.size() < token_->level) CloseToken();
    value_depth_ = frames_.empty() ? header_depth_ : frames_.back().depth;
  }

  void Comma() {
    ++i_;
    if (frames_.empty()) return;
    if (token_ && token_->level == frames_.size()) CloseToken();
    value_depth_ = frames_.back().depth;
    expect_key_ = frames_.back().kind == '{';
  }

  void Step() {
    const char c = text_[i_];
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i_;  // blanks separate, and never start a key or a value
      return;
    }
    if (c == '\n') {
      if (frames_.empty()) {
        if (token_ && token_->level == 0) CloseToken();
        expect_key_ = true;
      }
      NewLine();
      ++i_;
    } else if (c == '#') {
      SkipComment();
    } else if (expect_key_ && frames_.empty() && c == '[') {
      Header();
    } else if (expect_key_) {
      KeyValue();
    } else if (c == '"' || c == '\'') {
      SkipString();
    } else if (c == '[' || c == '{') {
      Open(c);
    } else if (c == ']' || c == '}') {
      Close();
    } else if (c == ',') {
      Comma();
    } else {
      ++i_;
    }
  }

  std::string_view text_;
  size_t i_ = 0;
  size_t line_ = 1, line_start_ = 0;
  bool expect_key_ = true;
  size_t header_depth_ = 0;
  size_t value_depth_ = 0;
  std::vector<Frame> frames_;
  std::optional<OpenToken> token_;
  TomlScan scan_;
};

}  // namespace

std::optional<size_t> TomlScan::TokenAt(size_t line) const {
  for (const Lines& t : tokens)
    if (line >= t.first && line <= t.last) return t.first;
  return std::nullopt;
}

TomlScan ScanToml(std::string_view text) { return Scanner(text).Run(); }

}  // namespace env
