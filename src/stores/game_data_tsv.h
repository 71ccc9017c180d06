// The text form of game-data records used by the qvrdb tool: one record a
// line, name<TAB>digest<TAB>value<TAB>description, the digest as 64 hex
// digits, the value in decimal.
#pragma once

#include <string>
#include <string_view>

#include "stores/game_data_writer.h"

namespace qvr {

// Parses one line (a trailing carriage return is ignored; the description
// field may be left out). 0 and `out` filled, or -1 with `error` saying what
// is wrong with the line.
[[nodiscard]] int ParseGameDataLine(std::string_view line, GameDataEntry& out, std::string& error);

// Formats one record as a line without its line break. 0, or -1 with `error`
// when the name or description holds a tab, carriage return or line feed,
// which the line form cannot carry.
[[nodiscard]] int FormatGameDataLine(const GameDataRecordView& record, std::string& out, std::string& error);

}  // namespace qvr
