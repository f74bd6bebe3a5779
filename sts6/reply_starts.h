#pragma once
// Where the replies in a line read from the serial line start. A reply starts
// at the start of a line, or right after the end of a reply that lost its
// carriage return; never inside a field, whatever letters a field holds (a key
// management centre named "PRISM-GLOBAL" holds "SM-GL", the form of an
// identifier). The end of a cut reply is told by its checksum: the four digits
// a module writes after the last "~" are the CRC-16 of all that comes before
// them in that reply, which the letters in a field do not carry by chance.

#include <string_view>
#include <vector>

namespace sts6 {

struct ReplyInLine {
  std::string_view text;  // from its identifier to the line's end or the next reply's start
  int code = -1;          // the index in kCommandCodes its identifier names, or -1
  bool whole = false;     // it ends the way a reply ends (sts6/frame.h, EndsLikeReply)
  bool checked = false;   // whole, and its four digits are the checksum of what stands before them
};

// Whether `reply` (with or without its carriage return) ends in four
// hexadecimal digits that are the CRC-16 of all that stands before them.
bool ChecksumHolds(std::string_view reply);

// The replies in `line` (one line up to and including its carriage return, or
// what came before a read failed), in order. The first starts at the line's
// start; every other right after a reply that ends in "~" (or directly after
// its status), four upper-case hexadecimal digits matching its checksum, and
// no carriage return, when what follows starts like a reply: an identifier of
// a known command and a two-digit status.
std::vector<ReplyInLine> RepliesInLine(std::string_view line);

}  // namespace sts6
