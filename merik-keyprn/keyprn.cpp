// merik-keyprn: lists the vending keys held by the security module (or by the
// simulator key file that the settings name) as a table on standard output.

#include <unistd.h>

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

// Writes one row and flushes it: the values as cells of one blank, the value
// and one blank (the first without the leading blank), then an empty trailing
// cell, as in "1 \t 123456 \t 4 \t 2 \t 1 \t 255 \t 1993-01-01 00:00:00 +0000 UTC \t\n".
// Numbers and the date are ASCII, so the cells are formatted straight into
// the table's output.
base::Error FlushRow(table::Writer& table, const api::KeyRow& key) {
  constexpr size_t kNumber = 11;  // "-2147483648"
  // The number and a blank, five values between blanks, the date between blanks.
  table::AsciiLine line(table, 7, (kNumber + 1) + (5 * (kNumber + 2)) + (api::kDateTimeMax + 2));
  auto end_cell = [&](char* end) {
    *end = ' ';
    line.EndCell(end + 1);
  };
  end_cell(std::to_chars(line.Next(), line.Next() + kNumber, key.KeyID).ptr);
  for (int32_t value : {key.SGC, static_cast<int32_t>(key.Version), key.Type, key.Revision, key.Expiry}) {
    char* at = line.Next();
    *at = ' ';
    end_cell(std::to_chars(at + 1, at + 1 + kNumber, value).ptr);
  }
  char* at = line.Next();
  *at = ' ';
  end_cell(api::WriteDateTime(at + 1, key.BaseDate));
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
  for (const api::KeyRow& key : cmd::Keys) {
    // Every row is flushed on its own, so each is aligned on its own; the
    // writer collects the aligned rows and writes them in large pieces.
    if (base::Error err = FlushRow(table, key)) {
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
