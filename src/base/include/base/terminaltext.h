#pragma once

#include <string>
#include <string_view>

// Text for a terminal line: a file name may hold a newline, a carriage
// return or an escape sequence that would break the line, forge another one
// or drive the terminal. Control characters (C0, DEL and C1) come out
// escaped (\n, \r, \t, \e, \xNN, \u0085), as do bytes that are not UTF-8
// (\xFF); everything else is left as it is.
std::string terminalText(std::string_view text);
