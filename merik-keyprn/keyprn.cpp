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

void AppendInt(std::string& out, int32_t value) {
  char digits[16];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, end);
}

// One row: the values joined by " \t " around the tabs, ending with a tab and
// a line feed, as in "1 \t 123456 \t 4 \t 2 \t 1 \t 255 \t 1993-01-01 ... UTC \t\n".
void AppendRow(std::string& row, const api::Key& key) {
  AppendInt(row, key.KeyID);
  for (int32_t value : {key.SGC, static_cast<int32_t>(key.Version), key.Type, key.Revision, key.Expiry}) {
    row += " \t ";
    AppendInt(row, value);
  }
  row += " \t ";
  api::AppendDateTime(row, key.BaseDate);
  row += " \t\n";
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
  std::string row;
  for (const api::Key& key : cmd::Keys) {
    row.clear();
    AppendRow(row, key);
    table.Write(row);
    // Every row is flushed on its own, so each is aligned on its own; the
    // writer collects the aligned rows and writes them in large pieces.
    if (base::Error err = table.Flush()) {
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
