// Making outside text safe for the game server's console and for the log.
#pragma once

#include <string>
#include <string_view>

namespace qvr {

// Removes every double quote, semicolon, carriage return and line feed from a
// player's name. Every name that goes into a console line or a chat text
// passes through here first: a quote or semicolon in a name could otherwise
// end the command and start another.
std::string SanitiseForConsole(std::string_view name);

// Outside text as it goes into the log, onto standard output or a terminal:
// every control byte (below 0x20, and 0x7f) is shown as '?'. A line break,
// carriage return or escape sequence in a name could otherwise start a
// forged log entry or rewrite the operator's terminal; one entry stays one
// line. Other bytes are kept as they are.
std::string EscapeForLog(std::string_view text);

}  // namespace qvr
