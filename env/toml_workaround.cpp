#include "env/toml_workaround.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <type_traits>
#include <unordered_set>
#include <utility>

#include "base/utf8.h"

namespace env {

namespace {

// Decodes the valid UTF-8 sequence at text[i] (no overlong form, surrogate or
// code point beyond U+10FFFF, as the parser's decoder demands); returns its
// length, or 0 when text[i] begins none.
size_t DecodeUtf8(std::string_view text, size_t i, char32_t& code) {
  const auto lead = static_cast<unsigned char>(text[i]);
  if (lead < 0x80) {
    code = lead;
    return 1;
  }
  uint32_t value = 0;
  const size_t len = base::Utf8SequenceLength(text, i, value);
  code = value;
  return len;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The value of the "\U" and eight hexadecimal digits at text[i], if there is one.
std::optional<char32_t> LongEscapeAt(std::string_view text, size_t i) {
  if (text.substr(i, 2) != "\\U" || i + 10 > text.size()) return std::nullopt;
  char32_t value = 0;
  for (size_t k = i + 2; k < i + 10; ++k) {
    int digit = HexValue(text[k]);
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<char32_t>(digit);
  }
  return value;
}

// Every code point beyond U+FFFF that the text holds as a character or that a
// \U escape anywhere in it could produce: none of them may stand in for another.
std::unordered_set<char32_t> SupplementaryCodesIn(std::string_view text) {
  std::unordered_set<char32_t> used;
  for (size_t i = 0; i < text.size();) {
    if (auto escaped = LongEscapeAt(text, i)) used.insert(*escaped);
    char32_t code = 0;
    size_t len = DecodeUtf8(text, i, code);
    if (len == 4) used.insert(code);
    i += len ? len : 1;
  }
  return used;
}

// Hands out stand-ins: code points of the supplementary private-use planes
// first, then of the other supplementary planes, skipping those in use.
class StandIns {
 public:
  explicit StandIns(std::string_view text) : used_(SupplementaryCodesIn(text)) {}

  std::optional<char32_t> Next() {
    // The k-th candidate: U+F0000 to U+10FFFF, then U+10000 to U+EFFFF.
    while (tried_ < kSupplementaryCount) {
      char32_t code = 0x10000 + (0xE0000 + tried_++) % kSupplementaryCount;
      if (!used_.count(code)) return code;
    }
    return std::nullopt;
  }

 private:
  static constexpr char32_t kSupplementaryCount = 0x100000;
  std::unordered_set<char32_t> used_;
  char32_t tried_ = 0;
};

// The line and column (from 1, in characters) of the byte text[offset].
std::pair<size_t, size_t> PositionOf(std::string_view text, size_t offset) {
  size_t line = 1, column = 1;
  for (size_t i = 0; i < offset;) {
    char32_t code = 0;
    size_t len = DecodeUtf8(text, i, code);
    if (len == 1 && code == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
    i += len ? len : 1;
  }
  return {line, column};
}

// The parser cuts its messages at this many bytes.
constexpr size_t kMessageLimit = 511;

// A cut message without the piece of a stand-in it may end in: the first bytes
// of its UTF-8 form, or the first characters of its \U escape.
std::string_view WithoutCutStandIn(std::string_view message) {
  for (size_t back = 1; back <= 3 && back <= message.size(); ++back) {
    unsigned char byte = static_cast<unsigned char>(message[message.size() - back]);
    if (byte >= 0xF0) return message.substr(0, message.size() - back);  // a 4-byte lead, cut short
    if ((byte & 0xC0) != 0x80) break;
  }
  for (size_t back = 2; back <= 9 && back <= message.size(); ++back) {
    std::string_view tail = message.substr(message.size() - back);
    if (tail.substr(0, 2) == "\\U" && tail.find_first_not_of("0123456789ABCDEF", 2) == std::string_view::npos)
      return message.substr(0, message.size() - back);
  }
  return message;
}

toml::array RestoreArray(const toml::array& parsed, const ParserText& text);

// Calls `sink` with a copy of the node whose keys and strings are restored.
template <typename Sink>
void RestoreNode(const toml::node& node, const ParserText& text, Sink&& sink) {
  node.visit([&](const auto& value) {
    using T = std::remove_cvref_t<decltype(value)>;
    if constexpr (std::is_same_v<T, toml::table>) sink(text.Restore(value));
    else if constexpr (std::is_same_v<T, toml::array>) sink(RestoreArray(value, text));
    else if constexpr (std::is_same_v<T, toml::value<std::string>>)
      sink(toml::value<std::string>(text.Restore(value.get())));
    else sink(T(value));
  });
}

toml::array RestoreArray(const toml::array& parsed, const ParserText& text) {
  toml::array out;
  for (const toml::node& element : parsed)
    RestoreNode(element, text, [&](auto&& copy) { out.push_back(std::forward<decltype(copy)>(copy)); });
  return out;
}

}  // namespace

bool ParserMishandles(char32_t c) {
  return (c >= 0xA1 && c <= 0x499) || (c >= 0x2C5E && c <= 0x2FFF) || (c >= 0x3001 && c <= 0x3057) ||
         (c >= 0xFB26 && c <= 0xFEFE);
}

ParserText::ParserText(std::string_view original) {
  if (std::all_of(original.begin(), original.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    text_ = original;  // plain ASCII: nothing to replace
    return;
  }
  std::optional<StandIns> stand_ins;                    // made only when a text needs them
  std::unordered_map<char32_t, char32_t> stand_in_for;  // original -> stand-in
  text_.reserve(original.size());
  for (size_t i = 0; i < original.size();) {
    char32_t code = 0;
    size_t len = DecodeUtf8(original, i, code);
    if (len == 0 || !ParserMishandles(code)) {
      // Bytes that are no UTF-8 stay as they are: the parser refuses them where they stand.
      len = len ? len : 1;
      text_.append(original.substr(i, len));
      i += len;
      continue;
    }
    auto [entry, is_new] = stand_in_for.try_emplace(code, 0);
    if (is_new) {
      if (!stand_ins) stand_ins.emplace(original);
      // At most 3019 code points need a stand-in, and a million are free
      // unless the text is over 4 MB of distinct supplementary characters.
      auto stand_in = stand_ins->Next();
      if (!stand_in) {
        refusal_ = TomlError{"too many different characters beyond U+FFFF to read this text safely",
                             PositionOf(original, i).first, PositionOf(original, i).second};
        return;
      }
      entry->second = *stand_in;
      original_of_[*stand_in] = code;
    }
    base::AppendUtf8(text_, entry->second);
    i += len;
  }
}

std::string ParserText::Restore(std::string_view parsed) const {
  if (original_of_.empty()) return std::string(parsed);
  std::string out;
  out.reserve(parsed.size());
  for (size_t i = 0; i < parsed.size();) {
    char32_t code = 0;
    size_t len = DecodeUtf8(parsed, i, code);
    auto original = len == 4 ? original_of_.find(code) : original_of_.end();
    if (original != original_of_.end()) {
      base::AppendUtf8(out, original->second);
    } else {
      len = len ? len : 1;
      out.append(parsed.substr(i, len));
    }
    i += len;
  }
  return out;
}

std::string ParserText::RestoreMessage(std::string_view message) const {
  if (original_of_.empty()) return std::string(message);
  if (message.size() >= kMessageLimit) message = WithoutCutStandIn(message);
  std::string raw = Restore(message);
  // The parser writes a character it complains about as \uXXXX or \UXXXXXXXX (upper-case digits).
  std::string out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size();) {
    auto escaped = LongEscapeAt(raw, i);
    auto original = escaped ? original_of_.find(*escaped) : original_of_.end();
    if (original != original_of_.end()) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(original->second));
      out += buf;
      i += 10;
    } else {
      out += raw[i++];
    }
  }
  return out;
}

toml::table ParserText::Restore(const toml::table& parsed) const {
  toml::table out;
  for (const auto& [key, node] : parsed) {
    std::string restored = Restore(key.str());
    RestoreNode(node, *this, [&](auto&& copy) { out.insert_or_assign(restored, std::forward<decltype(copy)>(copy)); });
  }
  return out;
}

std::pair<toml::table, std::optional<TomlError>> ParseTomlSafely(std::string_view text, std::string_view path) {
  const ParserText safe(text);
  if (safe.refusal()) return {{}, *safe.refusal()};
  try {
    toml::table doc = toml::parse(safe.text(), path);
    return {safe.replaced() ? safe.Restore(doc) : std::move(doc), std::nullopt};
  } catch (const toml::parse_error& e) {
    const auto& where = e.source().begin;
    return {{}, TomlError{safe.RestoreMessage(e.description()), where.line, where.column}};
  }
}

}  // namespace env
