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
// The cells' texts are written into a buffer on the stack.
base::Error FlushRow(table::Writer& table, const api::KeyRow& key) {
  // The number and a blank, five values between blanks, the date between blanks.
  char text[12 + (5 * size_t{13}) + api::kDateTimeMax + 2];
  std::string_view cells[7];
  char* at = text;
  auto cell = [&](size_t i, char* end) {
    *end++ = ' ';
    cells[i] = std::string_view(at, static_cast<size_t>(end - at));
    at = end;
  };
  cell(0, std::to_chars(at, at + 12, key.KeyID).ptr);
  const int32_t values[] = {key.SGC, static_cast<int32_t>(key.Version), key.Type, key.Revision, key.Expiry};
  for (size_t i = 0; i < 5; ++i) {
    *at = ' ';
    cell(i + 1, std::to_chars(at + 1, at + 13, values[i]).ptr);
  }
  *at = ' ';
  cell(6, api::WriteDateTime(at + 1, key.BaseDate));
  return table.FlushLine(cells);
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
