#include "armor/armor.h"

namespace armor {

namespace {

constexpr std::string_view kMark = kArmorMark;
constexpr std::string_view kBegins = "BEGINS--";
constexpr size_t kLineBytes = kArmorLineBytes;

// Every Unicode white-space character in UTF-8. A text that starts (or ends)
// with one of these byte sequences starts (or ends) with that character, since
// a valid sequence decodes the same whatever stands around it.
// clang-format off
constexpr std::string_view kSpaces[] = {
    " ", "\t", "\n", "\v", "\f", "\r",
    "\xC2\x85",                                          // U+0085 next line
    "\xC2\xA0",                                          // U+00A0 no-break space
    "\xE1\x9A\x80",                                      // U+1680 ogham space mark
    "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83",  // U+2000..U+2003
    "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87",  // U+2004..U+2007
    "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",                  // U+2008..U+200A
    "\xE2\x80\xA8",                                      // U+2028 line separator
    "\xE2\x80\xA9",                                      // U+2029 paragraph separator
    "\xE2\x80\xAF",                                      // U+202F narrow no-break space
    "\xE2\x81\x9F",                                      // U+205F medium mathematical space
    "\xE3\x80\x80",                                      // U+3000 ideographic space
};
// clang-format on

// Length of the white-space character at the start of `text`, or 0.
size_t LeadingSpace(std::string_view text) {
  for (std::string_view space : kSpaces)
    if (text.starts_with(space)) return space.size();
  return 0;
}

// Length of the white-space character at the end of `text`, or 0.
size_t TrailingSpace(std::string_view text) {
  for (std::string_view space : kSpaces)
    if (text.ends_with(space)) return space.size();
  return 0;
}

}  // namespace

std::string_view TrimSpace(std::string_view text) {
  while (size_t n = LeadingSpace(text)) text.remove_prefix(n);
  while (size_t n = TrailingSpace(text)) text.remove_suffix(n);
  return text;
}

std::string prArmor(std::string_view rectype, std::string_view body) {
  std::string out;
  out.reserve(2 * (kMark.size() + rectype.size() + 11) + body.size() + 2 * (body.size() / kLineBytes + 1));
  out.append(kMark).append(rectype).append(" BEGINS--\r\n");
  // Whole pieces while more than 64 bytes remain, so the last piece (1 to 64
  // bytes, or none for an empty body) always gets a line of its own.
  size_t i = kLineBytes;
  for (; i < body.size(); i += kLineBytes) out.append(body.substr(i - kLineBytes, kLineBytes)).append("\r\n");
  out.append(body.substr(i - kLineBytes)).append("\r\n");
  out.append(kMark).append(rectype).append(" ENDS--");
  return out;
}

std::string rdArmor(std::string_view text) {
  size_t end = text.find('\n');
  std::string_view first = TrimSpace(text.substr(0, end));
  if (!first.starts_with(kMark) || !first.ends_with(kBegins)) return "";

  std::string body;
  while (end != std::string_view::npos) {
    size_t start = end + 1;
    end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? end : end - start);
    // The stop line must start in the first column: an indented one is body text.
    if (line.starts_with(kMark)) break;
    body.append(TrimSpace(line));
  }
  return body;
}

}  // namespace armor
