// The simulator key file. Layout, one line-feed-ended line each:
//   [VKEY 07]    a section line opens the record of one key: the bytes at
//                offsets 6 and 7 hold the key number
//   KEN= 5       an attribute line: name (exact, untrimmed) "=" value (trimmed)
// Recognised names: KEN, KRN, SGC (integers), DKGA ("04" is version 6, else 4),
// TYPE (VDDK 1, VUDK 2, VCDK 3, else 0) and BASEDATE (a four-digit year).
// A final line without a line feed is not read.

#include "sts6/cmd/simulator.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "base/error.h"
#include "base/log.h"
#include "base/quote.h"
#include "sts6/sts6.h"

namespace cmd {

namespace {

// The whole file, opened for reading and writing (so a key file the user may
// not write is refused) but never written.
std::string ReadKeyFile(const std::string& path) {
  // A path holding a NUL names no file: the system would open only the part before it.
  const bool holds_nul = path.find('\0') != std::string::npos;
  const int fd = holds_nul ? -1 : ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    base::Fatal("failed to read key file open " + base::PlainOrQuoted(path) + ": " +
                base::ErrnoText(holds_nul ? EINVAL : errno) + "\n");
  }
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return text;
}

// The white space of the key file: blanks, tabs, carriage returns and line
// feeds. Vertical tabs and form feeds are part of a value.
std::string_view Trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n";
  const size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// Exactly four digits name 1 January of that year, 00:00:00 UTC; anything else is the zero time.
api::DateTime YearStart(std::string_view value) {
  if (value.size() != 4) return {};
  int year = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return {};
    year = year * 10 + (c - '0');
  }
  return api::CivilDateTime(year, 1, 1, 0, 0, 0);
}

int32_t TypeCode(std::string_view value) {
  if (value == "VDDK") return 1;
  if (value == "VUDK") return 2;
  if (value == "VCDK") return 3;
  return 0;
}

// Sets the field a recognised name names; false for any other name.
bool applyLine(std::string_view name, std::string_view value, api::Key& key) {
  if (name == "KEN") key.Expiry = sts6::ParseInt32(value);
  else if (name == "KRN") key.Revision = sts6::ParseInt32(value);
  else if (name == "SGC") key.SGC = sts6::ParseInt32(value);
  else if (name == "DKGA") key.Version = value == "04" ? api::Version::V6 : api::Version::V4;
  else if (name == "TYPE") key.Type = TypeCode(value);
  else if (name == "BASEDATE") key.BaseDate = YearStart(value);
  else return false;
  return true;
}

bool IsRecognised(std::string_view name) {
  api::Key scratch;
  return applyLine(name, {}, scratch);
}

// Lines that carry nothing: blank ones and ";" or "#" comments.
bool IsBlankOrComment(std::string_view line) {
  const std::string_view text = Trim(line);
  return text.empty() || text[0] == ';' || text[0] == '#';
}

// An error naming the line number, the problem and the line without its line feed.
base::Error BadLine(size_t number, std::string_view line, std::string_view problem) {
  return base::Error::New("line " + std::to_string(number) + ": " + std::string(problem) + ": " +
                          base::Quote(line.substr(0, line.size() - 1)));
}

// The key number sits in the two bytes at offsets 6 and 7 of a section line.
constexpr size_t kKeyNumberAt = 6;
constexpr size_t kSectionLineMin = 8;  // counted with the line feed

}  // namespace

std::pair<std::vector<api::Key>, base::Error> parseKeyFile(std::string_view text) {
  std::vector<api::Key> keys;
  api::Key open;
  bool have_open = false;
  size_t start = 0, number = 0;
  for (;;) {
    const size_t feed = text.find('\n', start);
    if (feed == std::string::npos) break;  // a final line without a line feed is not read
    const std::string_view line = text.substr(start, feed + 1 - start);
    start = feed + 1;
    ++number;
    if (line[0] == '[') {
      if (line.size() < kSectionLineMin)
        return {{}, BadLine(number, line, "section line too short to hold a key number")};
      if (have_open) keys.push_back(std::move(open));
      open = api::Key{};
      open.KeyID = sts6::ParseInt32(line.substr(kKeyNumberAt, 2));
      have_open = true;
      continue;
    }
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
      if (IsBlankOrComment(line)) continue;
      return {{}, BadLine(number, line, "line without \"=\"")};
    }
    const std::string_view name = line.substr(0, equals);
    const std::string_view rest = line.substr(equals + 1);
    const std::string_view value = Trim(rest.substr(0, rest.find('=')));
    if (!have_open) {
      if (IsRecognised(name)) return {{}, BadLine(number, line, "attribute before the first section line")};
      continue;
    }
    applyLine(name, value, open);
  }
  if (have_open) keys.push_back(std::move(open));
  return {std::move(keys), base::Error()};
}

std::vector<api::Key> simulatorInit(const std::string& path) {
  auto [keys, err] = parseKeyFile(ReadKeyFile(path));
  if (err) base::Fatal("failed to read key file " + base::PlainOrQuoted(path) + ": " + err.Text());
  return keys;
}

}  // namespace cmd
