#include "merik-keyreq/keysreq.h"

#include "armor/armor.h"
#include "base/quote.h"
#include "base/read.h"
#include "sts6/sts6.h"

namespace keyreq {

std::pair<std::string, base::Error> keysReq(const std::string& file) {
  auto [text, read_err] = base::ReadFile(file, /*writable=*/false, kMaxPublicKeyFile);
  // The name between quotes as typed, with what does not print escaped.
  if (read_err)
    return {"", base::Error::Wrap("can't read public key file " + base::Quote(file) + ": ", read_err.Cause())};
  // An empty key would still make the module answer with a request that looks
  // valid; a mistyped path must not turn into one.
  std::string key = armor::rdArmor(text);
  if (key.empty()) return {"", base::Error::New("no armored public key in file " + base::Quote(file))};

  auto [resp, err] = sts6::Query("SM?KC%s~", {sts6::PrStr(key)});
  // Nothing was sent: the reason is the error itself, not a status, a
  // 64 KiB command and an empty reply.
  if (err && !sts6::CommandFits(resp.Send)) return {"", base::Error::Wrap("error can't create the request: ", err)};
  // No reply, a cut or malformed one, a status that does not read: the query's
  // own words name the cause (a status of 0 would read as success).
  if (err && resp.Recv.empty())
    return {"", base::Error::New("error can't create the request: the module sent no reply")};
  if (err && resp.Status == 0) return {"", base::Error::Wrap("error can't create the request: ", err)};
  if (err) {
    // A refusal: the status, the command and the reply say all there is to
    // say; the query's own error text is not repeated.
    return {"", base::Error::New("error can't create the request: " + std::to_string(resp.Status) + "\n" + resp.Send +
                                 "\n" + sts6::Printable(resp.Recv))};
  }
  // The request is the second field; the first one is not used.
  if (resp.Body.size() < 2 || resp.Body[1].empty()) {
    return {"", base::Error::Wrap("error can't create the request: ",
                                  base::Error::New("reply carries no request text: " + sts6::Describe(resp)))};
  }
  // A request is one field of printable text. Copied to standard output as it
  // came, a control character in it (an escape sequence, a bidirectional
  // override) would act on the terminal or hide in the file sent on.
  const std::string request = sts6::RdStr(resp.Body[1]);
  if (size_t at = base::FirstUnprintable(request); at != std::string::npos) {
    return {"", base::Error::New("error can't create the request: the request text holds a character that does not "
                                 "print at byte offset " +
                                 std::to_string(at))};
  }
  // The record must read back as what the module made: a line of it that
  // starts with "--STS:" would end the record there, and white space at the
  // edge of a line would be trimmed away.
  for (size_t at = 0; at < request.size(); at += armor::kArmorLineBytes) {
    if (request.compare(at, armor::kArmorMark.size(), armor::kArmorMark) == 0) {
      return {"", base::Error::New("error can't create the request: the request text holds \"--STS:\" at byte offset " +
                                   std::to_string(at) + ", where it would start an armor line")};
    }
  }
  std::string armored = armor::prArmor(kRequestType, request);
  if (armor::rdArmor(armored) != request) {
    return {"", base::Error::New("error can't create the request: the request text has white space at the edge of an "
                                 "armor line, which reading the record back would drop")};
  }
  return {std::move(armored), base::Error()};
}

}  // namespace keyreq
