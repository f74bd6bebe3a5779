#include "sts6/reply_starts.h"

#include "crc16/crc16.h"
#include "sts6/command_codes.h"
#include "sts6/frame.h"

namespace sts6 {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// An identifier naming a command of the protocol, then a two-digit status.
bool StartsLikeReply(std::string_view text) {
  return text.size() >= 7 && CodeIndex(text) >= 0 && IsDigit(text[5]) && IsDigit(text[6]);
}

// Whether `text` (no carriage return) is a whole reply that lost its carriage
// return: it starts like a reply, ends like one, and its last four characters
// are the checksum of all before them, as modules write it.
bool IsCutReply(std::string_view text) {
  if (!StartsLikeReply(text) || text.size() < 11) return false;
  return EndsLikeReply(std::string(text) + '\r') && ChecksumHolds(text);
}

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

bool ChecksumHolds(std::string_view reply) {
  if (reply.ends_with('\r')) reply.remove_suffix(1);
  if (reply.size() < 4) return false;
  char digits[4];
  crc16::ChecksumDigits(reply.substr(0, reply.size() - 4), digits);
  for (int i = 0; i < 4; ++i)
    if (digits[i] != Upper(reply[reply.size() - 4 + static_cast<size_t>(i)])) return false;
  return true;
}

std::vector<ReplyInLine> RepliesInLine(std::string_view line) {
  std::vector<ReplyInLine> replies;
  size_t start = 0;
  // A reply may only end where the next one starts like a reply, so only the
  // places where "SM" stands are tried.
  for (size_t at = line.find("SM", 1); at != std::string_view::npos; at = line.find("SM", at + 1)) {
    if (!StartsLikeReply(line.substr(at)) || !IsCutReply(line.substr(start, at - start))) continue;
    replies.push_back({line.substr(start, at - start), CodeIndex(line.substr(start)), true, true});
    start = at;
  }
  const std::string_view last = line.substr(start);
  const bool whole = EndsLikeReply(last);
  replies.push_back({last, CodeIndex(last), whole, whole && ChecksumHolds(last)});
  return replies;
}

}  // namespace sts6
