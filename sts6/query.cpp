// One query: format the command, send it, read one reply and parse it.
//
// A reply reads: 5-character identifier, 2-digit status, then each body field
// followed by "~", then four checksum digits and a carriage return. The last
// six characters (the final "~", the checksum and the CR) are not read.

#include "base/quote.h"
#include "sts6/link.h"
#include "sts6/sts6.h"

namespace sts6 {

namespace {

std::string FormatCommand(std::string_view format, const std::vector<std::string>& args) {
  std::string command;
  size_t next = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 's' && next < args.size()) {
      command += args[next++];
      ++i;
    } else {
      command += format[i];
    }
  }
  return command;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The two status characters as a number: an optional sign, then digits.
std::pair<int, base::Error> ParseStatus(std::string_view chars) {
  std::string_view digits = chars;
  if (digits[0] == '+' || digits[0] == '-') digits.remove_prefix(1);
  for (char c : digits)
    if (!IsDigit(c)) return {0, base::Error::New("not a decimal number: " + base::Quote(chars))};
  int value = 0;
  for (char c : digits) value = value * 10 + (c - '0');
  return {chars[0] == '-' ? -value : value, {}};
}

std::vector<std::string> SplitFields(std::string_view text) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    size_t tilde = text.find('~', start);
    fields.emplace_back(text.substr(start, tilde - start));
    if (tilde == std::string_view::npos) return fields;
    start = tilde + 1;
  }
}

}  // namespace

std::string Describe(const Response& r) {
  return "sts6.Response{ID:" + base::Quote(r.ID) + ", Status:" + std::to_string(r.Status) +
         ", Send:" + base::Quote(r.Send) + ", Recv:" + base::Quote(r.Recv) + ", Body:" + base::QuoteList(r.Body) + "}";
}

std::pair<Response, base::Error> ParseReply(std::string command, std::string reply) {
  Response r;
  r.Send = std::move(command);
  if (reply.empty()) return {r, base::Error::New("recv")};
  r.Recv = std::move(reply);
  const std::string& text = r.Recv;
  if (text.size() < 7) return {r, base::Error::New("reply too short for identifier and status: " + base::Quote(text))};

  std::string status_chars = text.substr(5, 2);
  if (!IsDigit(status_chars[0]) && !IsDigit(status_chars[1]))
    return {r, base::Error::New("undefined error: " + status_chars + ": " + text)};
  auto [status, err] = ParseStatus(status_chars);
  if (err) return {r, base::Error::Wrap("status code " + status_chars + ": ", err)};

  r.ID = text.substr(0, 5);
  r.Status = status;
  if (r.Status != 0) return {r, base::Error::New("sts6: " + Describe(r))};
  if (text.size() > 12) r.Body = SplitFields(std::string_view(text).substr(7, text.size() - 13));
  return {r, {}};
}

std::pair<Response, base::Error> Query(std::string_view format, const std::vector<std::string>& args) {
  std::string command = FormatCommand(format, args);
  // A network frame's 16-bit length cannot describe a longer command; a wrapped
  // length would desynchronise the link, so nothing is sent.
  const size_t line_size = command.size() + 5;  // checksum digits and CR
  if (TheLink().device < 0 && line_size > kMaxPayload) {
    Response r;
    r.Send = std::move(command);
    return {r, base::Error::New("command of " + std::to_string(line_size) +
                                " bytes does not fit a network frame of at most " + std::to_string(kMaxPayload) +
                                " bytes")};
  }
  Send(command);
  return ParseReply(std::move(command), Recv());
}

}  // namespace sts6
