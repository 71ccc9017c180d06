// Text lines of game-data records for the qvrdb tool.
#include "stores/game_data_tsv.h"

#include <vector>

namespace qvr {

namespace {

// Converts one record between its text line and its in-memory form, in both directions. Parsing
// splits the line at tabs into views, checks each field in turn and builds a separate entry, which
// replaces the caller's one once everything has passed; a refused line leaves it untouched.
// Formatting refuses text that would upset that split, then writes four fields that parse back to
// the same record. HexDigit's -1 marks a character that is no hex digit.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool LineSafe(std::string_view s) { return s.find_first_of("\t\r\n") == std::string_view::npos; }

}  // namespace

int ParseGameDataLine(std::string_view line, GameDataEntry& out, std::string& error) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::vector<std::string_view> fields;
    // Empty fields count: "a" followed by two tabs gives three fields, the last two empty, and an
    // empty line gives one. At the last field tab is npos, so substr takes all that remains.
    for (;;) {
        size_t tab = line.find('\t');
        fields.push_back(line.substr(0, tab));
        if (tab == std::string_view::npos) break;
        line.remove_prefix(tab + 1);
    }
    if (fields.size() < 3 || fields.size() > 4) {
        error = "expected name, digest, value and description separated by tabs, found " +
                std::to_string(fields.size()) + " field" + (fields.size() == 1 ? "" : "s");
        return -1;
    }
    const std::string_view name = fields[0], digest = fields[1], value = fields[2];
    const std::string_view description = fields.size() == 4 ? fields[3] : std::string_view{};
    if (name.size() > GAME_DATA_NAME_MAX) {
        error = "name is " + std::to_string(name.size()) + " characters long, at most " +
                std::to_string(GAME_DATA_NAME_MAX) + " are allowed";
        return -1;
    }
    // The file format ends both texts at a zero byte, so one inside would cut the text short and
    // shift whatever follows.
    if (name.find('\0') != std::string_view::npos || description.find('\0') != std::string_view::npos) {
        error = "name or description holds a zero byte";
        return -1;
    }
    if (digest.size() != 2 * GAME_DATA_DIGEST_SIZE) {
        error = "digest must be 64 hex digits, found " + std::to_string(digest.size()) + " characters";
        return -1;
    }
    GameDataEntry entry;
    for (size_t i = 0; i < GAME_DATA_DIGEST_SIZE; ++i) {
        int hi = HexDigit(digest[2 * i]), lo = HexDigit(digest[2 * i + 1]);
        if (hi < 0 || lo < 0) {
            error = "digest must be 64 hex digits, found '" + std::string(1, hi < 0 ? digest[2 * i] : digest[2 * i + 1]) + "'";
            return -1;
        }
        // The high digit comes first: "a3" gives 10 << 4 | 3 = 163.
        entry.digest[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    uint64_t v = 0;
    // Ten digits are enough for 4294967295 and keep v at or below 9999999999, far from overflowing
    // 64 bits. The range check after the loop then refuses 4294967296 and above. Leading zeros
    // count towards the ten.
    bool ok = !value.empty() && value.size() <= 10;
    for (char c : value) {
        if (c < '0' || c > '9') {
            ok = false;
            break;
        }
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    if (!ok || v > UINT32_MAX) {
        error = "value must be a whole number from 0 to 4294967295, found '" + std::string(value) + "'";
        return -1;
    }
    entry.name = std::string(name);
    entry.value = static_cast<uint32_t>(v);
    entry.description = std::string(description);
    out = std::move(entry);
    return 0;
}

int FormatGameDataLine(const GameDataRecordView& record, std::string& out, std::string& error) {
    if (!LineSafe(record.name) || !LineSafe(record.description)) {
        error = "name or description holds a tab or line break and cannot be written as a line";
        return -1;
    }
    static const char hex[] = "0123456789abcdef";
    out.clear();
    // The 14 covers the three tabs and up to ten digits of the value, with one byte to spare.
    out.reserve(record.name.size() + 2 * GAME_DATA_DIGEST_SIZE + record.description.size() + 14);
    out.append(record.name);
    out += '\t';
    for (size_t i = 0; i < GAME_DATA_DIGEST_SIZE; ++i) {
        out += hex[record.digest[i] >> 4];
        out += hex[record.digest[i] & 15];
    }
    out += '\t';
    out += std::to_string(record.value);
    out += '\t';
    out.append(record.description);
    return 0;
}

}  // namespace qvr
