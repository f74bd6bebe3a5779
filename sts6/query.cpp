// One query: format the command, send it, read one reply and parse it.
//
// A reply reads: 5-character identifier, 2-digit status, then each body field
// followed by "~", then four checksum digits and a carriage return. The last
// six characters (the final "~", the checksum and the CR) are not read.

#include "base/quote.h"
#include "sts6/frame.h"
#include "sts6/link.h"
#include "sts6/sts6.h"

namespace sts6 {

namespace {

// The command of the last query, kept so that its capacity serves the next
// one (the reply stays in the link's receive buffer).
std::string command_buffer;

// Fills each "%s" of `format` with the next argument, into `command`.
void FormatCommand(std::string_view format, std::initializer_list<std::string_view> args, std::string& command) {
  command.clear();
  const std::string_view* next = args.begin();
  for (;;) {
    const size_t mark = next == args.end() ? std::string_view::npos : format.find("%s");
    command.append(format.substr(0, mark));
    if (mark == std::string_view::npos) return;
    command.append(*next++);
    format.remove_prefix(mark + 2);
  }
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

// The fields of a reply as a list, for messages and kept responses.
std::vector<std::string> BodyList(const ReplyView& reply) {
  std::vector<std::string> body;
  Fields fields(reply);
  for (std::string_view field; fields.Next(field);) body.emplace_back(field);
  return body;
}

// Parses `text`, the reply to `command`, in place.
std::pair<ReplyView, base::Error> parseView(std::string_view command, std::string_view text) {
  ReplyView r;
  r.Send = command;
  if (text.empty()) return {r, base::Error::New("recv")};
  r.Recv = text;
  if (text.size() < 7) return {r, base::Error::New("reply too short for identifier and status: " + base::Quote(text))};
  // A reply ends in its last field's "~", four hexadecimal digits and the
  // carriage return (without fields: the digits right after the status). One
  // that does not (a carriage return inside it, a piece of another reply) is
  // no reply to read fields or a status from.
  if (!EndsLikeReply(text))
    return {r, base::Error::New("malformed reply: it does not end in \"~\", four hexadecimal digits and a carriage "
                                "return: " +
                                base::Quote(text))};

  const std::string_view status_chars = text.substr(5, 2);
  if (!IsDigit(status_chars[0]) && !IsDigit(status_chars[1]))
    return {r, base::Error::New("undefined error: " + base::Escape(status_chars) + ": " + Printable(text))};
  auto [status, err] = ParseStatus(status_chars);
  if (err) return {r, base::Error::Wrap("status code " + base::Escape(status_chars) + ": ", err)};

  r.ID = text.substr(0, 5);
  r.Status = status;
  if (r.Status != 0) return {r, base::Error::New("sts6: " + Describe(r))};
  if (text.size() > 12) {
    r.Body = text.substr(7, text.size() - 13);
    r.HasBody = true;
  }
  return {r, {}};
}

}  // namespace

Response Own(const ReplyView& r) {
  return Response{std::string(r.ID), r.Status, std::string(r.Send), std::string(r.Recv), BodyList(r)};
}

ReplyView ViewOf(const Response& r) {
  // The body is found again in the reply text, where parsing found it; a
  // response put together by hand without such a text has none.
  ReplyView view{r.ID, r.Status, r.Send, r.Recv, {}, !r.Body.empty() && r.Recv.size() > 12};
  if (view.HasBody) view.Body = std::string_view(r.Recv).substr(7, r.Recv.size() - 13);
  return view;
}

std::string Printable(std::string_view text) {
  const bool ends_reply = !text.empty() && text.back() == '\r';
  if (ends_reply) text.remove_suffix(1);
  return base::Escape(text) + (ends_reply ? "\r" : "");
}

std::string Describe(const Response& r) {
  return "sts6.Response{ID:" + base::Quote(r.ID) + ", Status:" + std::to_string(r.Status) +
         ", Send:" + base::Quote(r.Send) + ", Recv:" + base::Quote(r.Recv) + ", Body:" + base::QuoteList(r.Body) + "}";
}

std::string Describe(const ReplyView& r) {
  return "sts6.Response{ID:" + base::Quote(r.ID) + ", Status:" + std::to_string(r.Status) +
         ", Send:" + base::Quote(r.Send) + ", Recv:" + base::Quote(r.Recv) + ", Body:" + base::QuoteList(BodyList(r)) +
         "}";
}

std::pair<Response, base::Error> ParseReply(std::string_view command, std::string_view reply) {
  auto [view, err] = parseView(command, reply);
  return {Own(view), std::move(err)};
}

bool CommandFits(std::string_view command) {
  return TheLink().device >= 0 || command.size() + 5 <= kMaxPayload;  // 5: checksum digits and CR
}

std::pair<ReplyView, base::Error> QueryView(std::string_view format, std::initializer_list<std::string_view> args) {
  FormatCommand(format, args, command_buffer);
  // A network frame's 16-bit length cannot describe a longer command; a wrapped
  // length would desynchronise the link, so nothing is sent.
  if (!CommandFits(command_buffer)) {
    const size_t line_size = command_buffer.size() + 5;
    ReplyView r;
    r.Send = command_buffer;
    return {r, base::Error::New("command of " + std::to_string(line_size) +
                                " bytes does not fit a network frame of at most " + std::to_string(kMaxPayload) +
                                " bytes")};
  }
  StopIfSignalled();  // between two exchanges: the run stops knowing every answer
  Link& link = TheLink();
  link.pending = command_buffer;
  Send(command_buffer);
  if (link.device < 0) {
    const std::string_view payload = netRecv();
    link.pending = {};
    return parseView(command_buffer, payload);
  }
  const std::string_view text = devReplyTo(command_buffer);
  link.pending = {};
  // A serial reply the line broke off before its carriage return (the read
  // failed; "read error" was logged) is no reply: taken as whole, a cut request
  // would be printed and a cut status read as an answer.
  if (!text.empty() && text.back() != kLineEnd) {
    ReplyView r;
    r.Send = command_buffer;
    r.Recv = text;
    return {r, base::Error::New("reply cut off before its carriage return: " + base::Quote(text))};
  }
  return parseView(command_buffer, text);
}

std::pair<Response, base::Error> Query(std::string_view format, std::initializer_list<std::string_view> args) {
  auto [view, err] = QueryView(format, args);
  return {Own(view), std::move(err)};
}

}  // namespace sts6
