// Loading the settings file.

#include "env/env.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <optional>
#include <sstream>

#include "base/error.h"
#include "base/log.h"
#include "base/quote.h"
#include "base/read.h"
#include "env/toml_workaround.h"

namespace env {

namespace {

constexpr const char* kBaseName = "merik";

// Tried in this order; the bare name comes last. Whatever the extension, the
// content is read as TOML.
constexpr const char* kExtensions[] = {"json", "toml", "yaml",   "yml",    "properties", "props",
                                       "prop", "hcl",  "tfvars", "dotenv", "env",        "ini"};

// Folds ASCII letters only; other bytes pass unchanged.
std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// When getcwd fails, for instance because the path exceeds the buffer, the relative "etc" is used
// and error messages show no full path.
std::string SearchDirectory() {
  char cwd[4096];
  if (!getcwd(cwd, sizeof cwd)) return "etc";
  std::string dir = cwd;
  if (dir != "/") dir += '/';
  return dir + "etc";
}

// stat follows symbolic links, and anything but a directory counts, devices included. A name that
// can't be examined is treated as absent, so the search moves on.
bool IsFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// The first candidate file in `dir`, or an error naming what was searched.
std::pair<std::string, base::Error> FindFile(const std::string& dir) {
  // The first hit ends the search: etc/merik.json hides an etc/merik.toml beside it, and files are
  // not merged.
  for (const char* ext : kExtensions) {
    std::string path = dir + "/" + kBaseName + "." + ext;
    if (IsFile(path)) return {path, {}};
  }
  std::string bare = dir + "/" + kBaseName;
  if (IsFile(bare)) return {bare, {}};
  return {"",
          base::Error::New("Config File " + base::Quote(kBaseName) + " Not Found in " + base::Quote("[" + dir + "]"))};
}

// The entry of `table` whose key, lower-cased, is `lowered`. Keys are matched
// without regard to letter case at every level; an exact match is preferred.
const toml::node* FindKey(const toml::table& table, const std::string& lowered) {
  if (const toml::node* exact = table.get(lowered)) return exact;
  for (const auto& [key, node] : table)
    if (Lower(key.str()) == lowered) return &node;
  return nullptr;
}

// The node at a dotted key, matched without regard to letter case.
const toml::node* Lookup(const toml::table& doc, std::string_view key) {
  // FindKey expects lower-cased text, so the whole path is folded once here; the name "Kmc" from
  // api_enable thus finds [remote.kmc].
  std::string path = Lower(key);
  const toml::table* table = &doc;
  const toml::node* node = nullptr;
  size_t start = 0;
  for (;;) {
    size_t dot = path.find('.', start);
    // On the last step dot is npos, so dot - start is a huge count that substr cuts to the end of
    // the path. "remote.api.url" gives "remote", "api", "url".
    std::string step = path.substr(start, dot - start);
    // The table is null when the previous step found a value that is no table: with remote = 1,
    // "remote.api.url" counts as absent.
    if (!table) return nullptr;
    node = FindKey(*table, step);
    if (!node) return nullptr;
    if (dot == std::string::npos) return node;
    table = node->as_table();
    start = dot + 1;
  }
}

std::string FloatText(double value) {
  char buf[64];
  // Without a precision, to_chars writes the shortest text that reads back as the same double,
  // whatever the locale: 0.1 gives "0.1".
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  return ec == std::errc() ? std::string(buf, end) : std::string();
}

// The text form of a single value; empty for arrays and tables.
std::string ValueText(const toml::node& node) {
  // value_exact matches the stored type without converting, so the order of these tests doesn't
  // affect the result.
  if (auto s = node.value_exact<std::string>()) return *s;
  if (auto i = node.value_exact<int64_t>()) return std::to_string(*i);
  if (auto d = node.value_exact<double>()) return FloatText(*d);
  if (auto b = node.value_exact<bool>()) return *b ? "true" : "false";
  if (node.is_date() || node.is_time() || node.is_date_time()) {
    std::ostringstream out;
    node.visit([&](const auto& v) {
      // visit instantiates the lambda for every node type, tables and arrays included, so the
      // branch must vanish at compile time where it doesn't apply.
      if constexpr (toml::is_date<decltype(v)> || toml::is_time<decltype(v)> || toml::is_date_time<decltype(v)>)
        out << v.get();
    });
    return out.str();
  }
  return "";
}

// A missing key, an array, a table and an empty string all give "", so a caller's one test for
// empty text covers them.
std::string GetString(const toml::table& doc, std::string_view key) {
  const toml::node* node = Lookup(doc, key);
  return node ? ValueText(*node) : "";
}

bool GetBool(const toml::table& doc, std::string_view key) {
  const toml::node* node = Lookup(doc, key);
  if (!node) return false;
  if (auto b = node->value_exact<bool>()) return *b;
  if (auto s = node->value_exact<std::string>())
    return *s == "1" || *s == "t" || *s == "T" || *s == "TRUE" || *s == "true" || *s == "True";
  return false;
}

std::vector<std::string> Words(std::string_view text) {
  std::vector<std::string> words;
  std::istringstream in{std::string(text)};
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// A list of texts; nothing when the key is absent, a table, or an empty array.
std::optional<std::vector<std::string>> GetList(const toml::table& doc, std::string_view key) {
  const toml::node* node = Lookup(doc, key);
  // Nothing and an empty list differ for callers: value_or replaces only the first. An api_enable
  // of blanks therefore enables no names, while [] brings in the default.
  if (!node || node->is_table()) return std::nullopt;
  if (const toml::array* array = node->as_array()) {
    if (array->empty()) return std::nullopt;
    std::vector<std::string> texts;
    // A nested array or table becomes an empty text and keeps its place in the list.
    for (const toml::node& element : *array) texts.push_back(ValueText(element));
    return texts;
  }
  if (auto s = node->value_exact<std::string>()) return Words(*s);
  return std::vector<std::string>{ValueText(*node)};
}

std::pair<toml::table, base::Error> ParseToml(std::string_view content, const std::string& path) {
  auto [doc, err] = ParseTomlSafely(content, path);
  if (!err) return {std::move(doc), base::Error()};
  std::string what = err->message;
  for (char& c : what)
    if (c == '\n' || c == '\r') c = ' ';  // one log line
  return {{},
          base::Error::New("While parsing config: " + what + " (line " + std::to_string(err->line) + ", column " +
                           std::to_string(err->column) + ")")};
}

void SetValues(const toml::table& doc) {
  APIEnable = GetList(doc, "api_enable").value_or(std::vector<std::string>{"API"});
  Device = GetString(doc, "device");
  if (Device.empty()) Device = kDefaultDevice;
  Simulator = GetString(doc, "simulator");
  if (Simulator.empty()) Simulator = kDefaultSimulator;
  SimulatorInit = GetString(doc, "simulator_init");
  STSDebug = GetBool(doc, "sts_debug");

  // Old entries must go first, or names no longer enabled would survive a second load. The loop
  // needs APIEnable already set; a name listed twice rewrites the same entry, and the map key
  // keeps the spelling from api_enable.
  Remote.clear();
  for (const std::string& name : APIEnable) {
    const std::string prefix = "remote." + name + ".";
    Remote[name] =
        API{name, GetString(doc, prefix + "url"), GetString(doc, prefix + "token"),
            GetList(doc, prefix + "portals").value_or(std::vector<std::string>{}), GetBool(doc, prefix + "debug")};
  }
}

}  // namespace

// SetValues runs only after a successful parse, which is what leaves the old settings intact on an
// error.
base::Error LoadText(std::string_view content, const std::string& path) {
  auto [doc, err] = ParseToml(content, path);
  if (!err) SetValues(doc);
  return err;
}

// Each stage runs only if the one before it succeeded, and the first error is carried to the
// single Fatal call.
void Load() {
  auto [path, err] = FindFile(SearchDirectory());
  if (!err) {
    auto [content, read_err] = base::ReadFile(path);
    err = read_err ? read_err : LoadText(content, path);
  }
  if (err) base::Fatal("failed to read in the config file: " + err.Text() + "\n");
}

}  // namespace env
