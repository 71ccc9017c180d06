// A secret typed at the terminal.
#pragma once

#include <string>

namespace qvr::platform {

// Reads one line from standard input into *line (without its line end).
// When standard input is a terminal, what is typed is not shown. False at
// the end of input before any line.
bool ReadLineWithoutEcho(std::string* line);

}  // namespace qvr::platform
