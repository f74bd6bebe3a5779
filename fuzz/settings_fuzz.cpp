// Settings file contents -> the settings loader: the input as it is, and, to
// reach shapes larger than a fuzzer's inputs, the input expanded. An input
// "PREFIX\0PIECE\0" followed by two bytes N (big-endian) and REST also loads
// PREFIX, then PIECE N times, then REST, cut to 4 KiB: room for a key of
// 2,000 parts, far past the key-depth limit. N = 65535 instead repeats PIECE
// as often as fits in 64 KiB with REST whole: a dotted key overflows the
// parser's stack under the sanitizers from about 30,000 parts (60 KB), and
// 64 KiB holds 32,765 (the seed deep-key-past-the-stack). Every byte costs
// the pre-scan and the parser, so only that one count, which a fuzzer
// reaches now and then, pays for 64 KiB.
//
// Besides "no crash", a document the loader accepts must nest no deeper than
// its key-depth limit lets a statement reach: a key that slipped past the
// depth scan is caught at a few hundred parts, long before it is big enough
// to overflow the stack.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "env/env.h"
#include "env/toml_scan.h"
#include "env/toml_workaround.h"

namespace {

constexpr size_t kMaxExpanded = 4 * 1024;
constexpr size_t kMaxFilled = 64 * 1024;
constexpr size_t kFill = 0xFFFF;  // the count that fills kMaxFilled

// The expanded text, or nothing when the input does not have the form.
std::string Expand(std::string_view input) {
  size_t first = input.find('\0');
  if (first == std::string_view::npos) return "";
  size_t second = input.find('\0', first + 1);
  if (second == std::string_view::npos || input.size() < second + 3) return "";
  std::string_view prefix = input.substr(0, first), piece = input.substr(first + 1, second - first - 1);
  std::string_view rest = input.substr(second + 3);
  size_t count = (static_cast<unsigned char>(input[second + 1]) << 8) | static_cast<unsigned char>(input[second + 2]);
  const size_t limit = count == kFill ? kMaxFilled : kMaxExpanded;
  std::string text;
  text.reserve(limit);
  text.append(prefix.substr(0, limit));
  const size_t start = text.size();
  size_t want = std::min(count * piece.size(), limit - start);
  if (count == kFill && !piece.empty()) {
    const size_t room = limit - std::min(limit, start + rest.size());
    want = room - room % piece.size();
  }
  // The repeats, doubled rather than appended one by one.
  text.append(piece.substr(0, want));
  while (text.size() - start < want)
    text.append(text, start, std::min(text.size() - start, want - (text.size() - start)));
  text.append(rest.substr(0, limit - text.size()));
  return text;
}

// How many tables and arrays deep the document nests, counted without
// recursion (the document may be as deep as the input is long).
size_t NestingDepth(const toml::table& doc) {
  size_t deepest = 0;
  std::vector<std::pair<const toml::node*, size_t>> todo = {{&doc, 0}};
  while (!todo.empty()) {
    auto [node, depth] = todo.back();
    todo.pop_back();
    if (depth > deepest) deepest = depth;
    if (const toml::table* table = node->as_table()) {
      for (const auto& [key, child] : *table) todo.emplace_back(&child, depth + 1);
    } else if (const toml::array* array = node->as_array()) {
      for (const toml::node& child : *array) todo.emplace_back(&child, depth + 1);
    }
  }
  return deepest;
}

// Loads the text; when the loader accepts it, checks that the depth scan let
// nothing deeper through. A statement of N key parts can nest 2N deep: each
// part can be an array of tables and a table in it.
void Load(std::string_view text) {
  if (env::LoadText(text)) return;
  auto [doc, err] = env::ParseTomlSafely(text, "merik.toml");
  if (err) return;
  if (size_t depth = NestingDepth(doc); depth > 2 * env::kMaxKeyDepth) {
    std::fprintf(stderr, "settings accepted with tables %zu deep, past the key-depth limit\n", depth);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  Load(input);
  if (std::string expanded = Expand(input); !expanded.empty()) Load(expanded);
  return 0;
}
