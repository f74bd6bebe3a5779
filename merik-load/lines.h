#pragma once
// Reading a text file line by line, as the key-load response file is read:
// lines end in LF or CR LF, the last one may lack its line end, and a line
// with its line end must fit in 64 KiB.

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"

namespace load {

class LineReader {
 public:
  // The most bytes one line may take, its line end (LF) included. A last line
  // without a line end counts as if it had one.
  static constexpr size_t kMaxLine = size_t{64} * 1024;

  // Takes ownership of the open descriptor `fd` and closes it when destroyed.
  explicit LineReader(int fd) : fd_(fd) {}
  // Reads `text` (which must outlive the reader) as if it were the whole
  // file: the same lines, pieces and errors, without a descriptor.
  explicit LineReader(std::string_view text) : text_(text), in_memory_(true) {}
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // The next line without its LF or CR LF. False at the end of the file and
  // when reading fails; Err() then tells the two apart. A failed read ends
  // the lines without handing out the piece of line read before it.
  bool Next(std::string& line);

  // Why the lines ended early: a read error or a line that is too long; empty
  // at the end of the file.
  const base::Error& Err() const { return err_; }

 private:
  bool Fill();

  int fd_ = -1;
  std::string_view text_;  // what is left of the text read in memory
  bool in_memory_ = false;
  std::string buf_;  // bytes read and not yet handed out start at pos_
  size_t pos_ = 0;
  size_t scanned_ = 0;  // bytes from pos_ already known to hold no LF
  bool eof_ = false;
  bool done_ = false;
  base::Error err_;
};

}  // namespace load
