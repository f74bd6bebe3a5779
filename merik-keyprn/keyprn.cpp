// merik-keyprn: lists the vending keys held by the security module (or by the
// simulator key file that the settings name) as a table on standard output.

#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <string>

#include "api/key.h"
#include "base/log.h"
#include "base/start.h"
#include "env/env.h"
#include "merik-keyprn/table.h"
#include "sts6/cmd/key.h"
#include "sts6/sts6.h"

namespace {

constexpr std::string_view kHeader = "Number\tSGC\tVersion\tType\tKRN\tKEN\tBaseDate\t\n";

// Writes `value` in decimal at `out` (room for 11 characters); returns the
// end. Most values in a row are a single digit: those skip to_chars's
// counting of digits.
char* WriteNumber(char* out, int32_t value) {
  if (value >= 0 && value < 10) {
    *out = static_cast<char>('0' + value);
    return out + 1;
  }
  return std::to_chars(out, out + 11, value).ptr;
}

// The base dates' texts written last. The keys of a module share a handful
// of base dates, so nearly every row's is one of these and is copied rather
// than worked out from its seconds again.
class RecentDateTexts {
 public:
  // Writes WriteDateTime's text of `time` at `out`; returns the end.
  char* Write(char* out, const api::DateTime& time) {
    const int64_t key = time ? time->time_since_epoch().count() : 0;
    for (const Entry& entry : entries_) {
      if (entry.size > 0 && entry.set == time.has_value() && entry.seconds == key)
        return std::copy_n(entry.text, entry.size, out);
    }
    Entry& entry = entries_[next_];
    next_ = (next_ + 1) % entries_.size();
    char* end = api::WriteDateTime(out, time);
    entry = {key, time.has_value(), static_cast<size_t>(end - out), {}};
    std::copy(out, end, entry.text);
    return end;
  }

 private:
  struct Entry {
    int64_t seconds;
    bool set;
    size_t size;  // 0 while the entry is unused
    char text[api::kDateTimeMax];
  };
  std::array<Entry, 4> entries_{};
  size_t next_ = 0;
};

// Writes one row and flushes it: the values as cells of one blank, the value
// and one blank (the first without the leading blank), then an empty trailing
// cell, as in "1 \t 123456 \t 4 \t 2 \t 1 \t 255 \t 1993-01-01 00:00:00 +0000 UTC \t\n".
// Numbers and the date are ASCII, so the cells are formatted straight into
// the table's output.
base::Error FlushRow(table::Writer& table, const api::KeyRow& key, RecentDateTexts& dates) {
  constexpr size_t kNumber = 11;  // "-2147483648"
  // The number and a blank, five values between blanks, the date between blanks.
  table::AsciiLine line(table, 7, (kNumber + 1) + (5 * (kNumber + 2)) + (api::kDateTimeMax + 2));
  auto end_cell = [&](char* end) {
    *end = ' ';
    line.EndCell(end + 1);
  };
  end_cell(WriteNumber(line.Next(), key.KeyID));
  for (int32_t value : {key.SGC, static_cast<int32_t>(key.Version), key.Type, key.Revision, key.Expiry}) {
    char* at = line.Next();
    *at = ' ';
    end_cell(WriteNumber(at + 1, value));
  }
  char* at = line.Next();
  *at = ' ';
  end_cell(dates.Write(at + 1, key.BaseDate));
  return line.Flush();
}

// The program itself; main runs it inside the start-up and failure guard.
int Main(int, char**) {
  env::Load();
  sts6::Prepare();
  sts6::Connect(env::Device);
  cmd::Init();

  // The header is only held: it reaches standard output with the first row,
  // aligned together with it, and an empty key list prints nothing at all.
  table::Writer table;
  table.fd = STDOUT_FILENO;
  table.Write(kHeader);
  RecentDateTexts dates;
  for (const api::KeyRow& key : cmd::Keys) {
    // Every row is flushed on its own, so each is aligned on its own; the
    // writer collects the aligned rows and writes them in large pieces.
    if (base::Error err = FlushRow(table, key, dates)) {
      base::Log("failed to write the key table: " + err.Text());
      sts6::Close();
      return 1;
    }
  }
  if (base::Error err = table.Finish()) {
    base::Log("failed to write the key table: " + err.Text());
    sts6::Close();
    return 1;
  }
  sts6::Close();
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return base::RunProgram(Main, argc, argv); }
