// merik-keyprn: lists the vending keys held by the security module (or by the
// simulator key file that the settings name) as a table on standard output.

#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <string>

#include "api/key.h"
#include "base/log.h"
#include "env/env.h"
#include "merik-keyprn/table.h"
#include "sts6/cmd/key.h"
#include "sts6/sts6.h"

namespace {

constexpr std::string_view kHeader = "Number\tSGC\tVersion\tType\tKRN\tKEN\tBaseDate\t\n";

// Holds one row: the values as cells of one blank, the value and one blank
// (the first without the leading blank), then an empty trailing cell, as in
// "1 \t 123456 \t 4 \t 2 \t 1 \t 255 \t 1993-01-01 00:00:00 +0000 UTC \t\n".
// Each cell's text is written into a buffer on the stack.
void WriteRow(table::Writer& table, const api::KeyRow& key) {
  char cell[api::kDateTimeMax + 2];
  char* end = std::to_chars(cell, cell + sizeof cell, key.KeyID).ptr;
  *end++ = ' ';
  table.Cell({cell, end});
  cell[0] = ' ';
  for (int32_t value : {key.SGC, static_cast<int32_t>(key.Version), key.Type, key.Revision, key.Expiry}) {
    end = std::to_chars(cell + 1, cell + sizeof cell, value).ptr;
    *end++ = ' ';
    table.Cell({cell, end});
  }
  end = api::WriteDateTime(cell + 1, key.BaseDate);
  *end++ = ' ';
  table.Cell({cell, end});
  table.EndLine();
}

}  // namespace

int main() {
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
    WriteRow(table, key);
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
