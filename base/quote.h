#pragma once
// Quoting of texts for messages: double quotes around, backslash escapes inside.

#include <string>
#include <string_view>
#include <vector>

namespace base {

// The text in double quotes; quotes, backslashes, control characters and
// bytes that are not valid UTF-8 are escaped (\", \\, \r, \n, \t, \xNN, \u00NN).
std::string Quote(std::string_view text);

// The text as Quote escapes it, without the double quotes around it and with
// quotes and backslashes left as they are: printable text stays as it is, and
// control characters and bytes that are not UTF-8 cannot reach a terminal.
std::string Escape(std::string_view text);

// A list of texts in source-like form: []string{"a", "b"}; an empty list is []string{}.
std::string QuoteList(const std::vector<std::string>& texts);

}  // namespace base
