#pragma once
// Quoting of texts for messages: double quotes around, backslash escapes inside.

#include <string>
#include <string_view>
#include <vector>

namespace base {

// The text in double quotes, on one line: quotes, backslashes, bytes that are
// not valid UTF-8 and every character that does not print (controls, separators
// but the blank, format characters, private-use and unassigned code points) are
// escaped (\", \\, \r, \n, \t, \xNN, \u00a0, \U000e0001).
std::string Quote(std::string_view text);

// The text as Quote escapes it, without the double quotes around it and with
// quotes and backslashes left as they are: printable text stays as it is, and
// control characters and bytes that are not UTF-8 cannot reach a terminal.
std::string Escape(std::string_view text);

// The text as it stands when Quote would escape none of it; otherwise Quote's
// form, so that a name holding a NUL, a line break or invalid UTF-8 shows whole
// in a one-line message.
std::string PlainOrQuoted(std::string_view text);

// The byte offset of the first character of `text` that does not print (as
// Quote decides: controls, separators but the blank, format characters such as
// bidirectional overrides, private-use and unassigned code points, bytes that
// are not UTF-8), or std::string_view::npos when every character prints.
size_t FirstUnprintable(std::string_view text);

// A list of texts in source-like form: []string{"a", "b"}; an empty list is []string{}.
std::string QuoteList(const std::vector<std::string>& texts);

}  // namespace base
