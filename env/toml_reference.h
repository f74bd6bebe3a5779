#pragma once
// For tests of the TOML workaround: what the parser itself gives for a text,
// with every code point it mishandles replaced by a distinct CJK ideograph
// that the text holds nowhere (neither as a character nor as an escape). The
// parser handles those ideographs well, answers every question about them as
// about the replaced code points, and counts them alike, so mapping its
// result back gives what it would give for the original text without its flaw.

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"
#include "env/toml_workaround.h"

namespace env::reference {

inline std::string Utf8(char32_t code) {
  std::string out;
  base::AppendUtf8(out, code);
  return out;
}

// The code points of a text that is valid UTF-8 throughout; nothing otherwise.
inline std::optional<std::vector<char32_t>> Decode(std::string_view text) {
  std::vector<char32_t> codes;
  for (size_t i = 0; i < text.size();) {
    unsigned char lead = static_cast<unsigned char>(text[i]);
    size_t len = lead < 0x80             ? 1
                 : (lead & 0xE0) == 0xC0 ? 2
                 : (lead & 0xF0) == 0xE0 ? 3
                 : (lead & 0xF8) == 0xF0 ? 4
                                         : 0;
    if (len == 0 || i + len > text.size()) return std::nullopt;
    char32_t code = len == 1 ? lead : lead & (0x7F >> len);
    for (size_t k = 1; k < len; ++k) {
      unsigned char next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return std::nullopt;
      code = (code << 6) | (next & 0x3F);
    }
    if (Utf8(code).size() != len || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return std::nullopt;
    codes.push_back(code);
    i += len;
  }
  return codes;
}

using Mapper = std::function<std::string(std::string_view)>;

// A canonical text of a document: keys sorted after `map` is applied to them,
// strings after `map` too, other values as the parser prints them.
inline std::string Canonical(const toml::node& node, const Mapper& map) {
  if (const toml::table* table = node.as_table()) {
    std::map<std::string, std::string> entries;
    for (const auto& [key, value] : *table) entries[map(key.str())] = Canonical(value, map);
    std::string out = "{";
    for (const auto& [key, value] : entries) out += "<" + key + ">:" + value + ",";
    return out + "}";
  }
  if (const toml::array* array = node.as_array()) {
    std::string out = "[";
    for (const toml::node& element : *array) out += Canonical(element, map) + ",";
    return out + "]";
  }
  if (auto text = node.value_exact<std::string>()) return "\"" + map(*text) + "\"";
  std::ostringstream out;
  node.visit([&](const auto& value) { out << value; });
  return out.str();
}

inline std::string Identity(std::string_view text) { return std::string(text); }

// Every code point that a \u or \U escape anywhere in the text could produce.
inline std::set<char32_t> EscapedCodes(std::string_view text) {
  std::set<char32_t> codes;
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != '\\' || (text[i + 1] != 'u' && text[i + 1] != 'U')) continue;
    size_t digits = text[i + 1] == 'u' ? 4 : 8;
    if (i + 2 + digits > text.size()) continue;
    std::string hex(text.substr(i + 2, digits));
    if (hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) continue;
    codes.insert(static_cast<char32_t>(std::stoul(hex, nullptr, 16)));
  }
  return codes;
}

struct Reference {
  std::string text;                         // the text with ideographs
  std::map<std::string, std::string> back;  // an ideograph's UTF-8 or escape -> the original's

  std::string Map(std::string_view parsed) const {
    std::string out(parsed);
    for (const auto& [from, to] : back) {
      for (size_t at = out.find(from); at != std::string::npos; at = out.find(from, at + to.size()))
        out.replace(at, from.size(), to);
    }
    return out;
  }
};

// The reference text for `codes`; nothing when the ideographs run out.
inline std::optional<Reference> MakeReference(const std::vector<char32_t>& codes, std::string_view text) {
  std::set<char32_t> taken(codes.begin(), codes.end());
  for (char32_t c : EscapedCodes(text)) taken.insert(c);
  Reference ref;
  std::map<char32_t, char32_t> ideograph_for;
  char32_t next = 0x4E00;
  for (char32_t c : codes) {
    if (!ParserMishandles(c)) {
      ref.text += Utf8(c);
      continue;
    }
    auto [entry, is_new] = ideograph_for.try_emplace(c, 0);
    if (is_new) {
      while (next <= 0x9FFF && taken.count(next)) ++next;
      if (next > 0x9FFF) return std::nullopt;
      entry->second = next++;
      char from[8], to[8];
      std::snprintf(from, sizeof from, "\\u%04X", static_cast<unsigned>(entry->second));
      std::snprintf(to, sizeof to, "\\u%04X", static_cast<unsigned>(c));
      ref.back[Utf8(entry->second)] = Utf8(c);
      ref.back[from] = to;
    }
    ref.text += Utf8(entry->second);
  }
  return ref;
}

struct Comparison {
  bool compared = false;   // false when the text is no UTF-8 or no reference could be made
  bool read = false;       // whether the document read (else it was refused)
  std::string difference;  // empty when the workaround gave what the reference gives
};

// A reference message this short was not cut by the parser, nor was the
// workaround's: its stand-ins take at most 10 bytes where an ideograph takes 6.
constexpr size_t kUncutMessage = 511 * 6 / 10;

// Parses `text` with the workaround and compares with the reference: the
// values of a document that reads; the message, line and column of one that
// is refused (the message only when the parser did not have to cut it).
inline Comparison Compare(std::string_view text) {
  Comparison result;
  auto [doc, err] = ParseTomlSafely(text, "test.toml");
  auto codes = Decode(text);
  if (!codes) return result;
  auto ref = MakeReference(*codes, text);
  if (!ref) return result;
  result.compared = true;
  std::optional<toml::table> expected;
  std::optional<toml::parse_error> expected_err;
  try {
    expected = toml::parse(std::string_view(ref->text), std::string_view("test.toml"));
  } catch (const toml::parse_error& e) {
    expected_err = e;
  }
  result.read = !err;
  if (err.has_value() != expected_err.has_value()) {
    result.difference = err ? "refused, the reference reads it: " + err->message : "read, the reference refuses it";
  } else if (err) {
    const auto& at = expected_err->source().begin;
    std::string expected_message = ref->Map(expected_err->description());
    if (err->line != at.line || err->column != at.column) {
      result.difference = "error at " + std::to_string(err->line) + ":" + std::to_string(err->column) +
                          ", the reference at " + std::to_string(at.line) + ":" + std::to_string(at.column);
    } else if (expected_err->description().size() < kUncutMessage && err->message != expected_message) {
      result.difference = "message \"" + err->message + "\", the reference \"" + expected_message + "\"";
    }
  } else {
    std::string got = Canonical(doc, Identity);
    std::string want = Canonical(*expected, [&](std::string_view s) { return ref->Map(s); });
    if (got != want) result.difference = "values " + got + ", the reference " + want;
  }
  return result;
}

}  // namespace env::reference
