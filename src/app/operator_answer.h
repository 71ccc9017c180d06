// How answers go out on the control channel (the Unix socket, or the named
// pipe on Windows): the lines of the protocol of operator_protocol.h.
#pragma once

#include <string>
#include <string_view>

namespace qvr {

// An answer line as sent: a leading '.' is doubled.
void AppendAnswerLine(std::string& out, std::string_view line);

// An answer line of a command, whose names and texts come from players and
// the league: their control bytes are sent as escapes, so that the line ends
// where it should and nothing reaches the reader's terminal raw.
void AppendCommandLine(std::string& out, std::string_view line, bool json);

// The end line of a command's result (COMMAND_DONE, COMMAND_USAGE or a
// failure), as it is: the one line that starts with a single '.'.
void AppendEndLine(std::string& out, int result);

// A one-line refusal with its end line.
std::string Refusal(const std::string& text);

}  // namespace qvr
