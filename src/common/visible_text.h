// Outside text made visible where a control byte in it would do harm: in a
// line of the control protocol (a line feed would end the line early) and on
// an operator's terminal (an escape sequence would rewrite the screen).
#pragma once

#include <string>
#include <string_view>

namespace qvr {

// Each byte below 0x20 and DEL (0x7f) as \xNN (two lower-case hex digits);
// every other byte as it is, so that UTF-8 and other 8-bit text pass
// unchanged. The result holds no line break.
std::string EscapeControlBytes(std::string_view text);

// The same for one line of JSON: each such byte as the JSON escape \u00NN,
// so that a valid document stays valid with the same values (JSON holds
// control bytes only inside its strings).
std::string EscapeControlBytesInJson(std::string_view json);

// Text for a terminal: as EscapeControlBytes, and also the C1 controls
// (U+0080 to U+009F, whose UTF-8 a terminal may act on) and every byte that
// is not part of a well-formed UTF-8 sequence, each byte as \xNN. Printable
// ASCII and well-formed UTF-8 pass as they are.
std::string TerminalText(std::string_view text);

// One line of JSON for a terminal: the same characters as TerminalText are
// written as JSON escapes (\u00NN), so a document that was valid JSON stays
// valid with the same values. Bytes that are not UTF-8 (never in valid JSON)
// are shown as \xNN.
std::string TerminalJson(std::string_view json);

}  // namespace qvr
