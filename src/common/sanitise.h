// Making outside text safe for the game server's console.
#pragma once

#include <string>
#include <string_view>

namespace qvr {

// Removes every double quote, semicolon, carriage return and line feed from a
// player's name. Every name that goes into a console line or a chat text
// passes through here first: a quote or semicolon in a name could otherwise
// end the command and start another.
std::string SanitiseForConsole(std::string_view name);

}  // namespace qvr
