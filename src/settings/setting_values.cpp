// Reading stored setting texts as numbers, switches, list indexes and intervals.
#include "settings/setting_values.h"

#include <algorithm>
#include <climits>

#include "common/text.h"

namespace qvr {
namespace {

int Saturate(long long v) {
    return static_cast<int>(std::clamp<long long>(v, INT_MIN, INT_MAX));
}

}  // namespace

// The capacity includes room for a terminator, so at most capacity - 1 bytes remain, and a UTF-8
// character is never kept in part. For "a" followed by a two-byte character and capacity 3, n
// starts at 2, the lead byte at index 1 needs 3 bytes in all, and n drops to 1, leaving "a".
std::string_view CutToCapacity(std::string_view text, size_t capacity) {
    if (capacity <= 1) return {};
    if (text.size() < capacity) return text;
    size_t n = capacity - 1;
    // Step back over continuation bytes; if the character they belong to does not
    // end exactly at n, leave it out.
    size_t start = n;
    while (start > 0 && (static_cast<unsigned char>(text[start - 1]) & 0xC0) == 0x80 && n - start < 3) --start;
    if (start > 0) {
        unsigned char lead = static_cast<unsigned char>(text[start - 1]);
        size_t width = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        if (width > 1 && (start - 1) + width > n) n = start - 1;
    }
    return text.substr(0, n);
}

// Cutting comes first, so digits beyond the capacity do not count: "12345" with capacity 4 is read
// as "123".
int NumberFromText(std::string_view stored, size_t capacity) {
    return ParseIntLikeAtoi(CutToCapacity(stored, capacity));
}

int ListIndexFromNumber(int number, int entryCount) {
    return number >= 0 && number < entryCount ? number : -1;
}

int RotatorDelaySeconds(int storedIndex) {
    static constexpr int SECONDS[] = {30, 60, 120, 180, 240, 300};
    return storedIndex >= 0 && storedIndex < 6 ? SECONDS[storedIndex] : ROTATOR_DEFAULT_DELAY_S;
}

// Widening before the addition avoids int overflow for large settings; a kickSet of 1 gives (1 +
// 3) * 50 = 200.
int MaxPingFromKickSet(int kickSet) { return Saturate((static_cast<long long>(kickSet) + 3) * 50); }

// A setting of 0 means 60000 ms, one minute. From 35791 upward the product exceeds INT_MAX and is
// held there.
int KickPeriodMs(int kickPeriod) { return Saturate((static_cast<long long>(kickPeriod) + 1) * 60000); }

int RconSpacingMs(int number) { return std::max(number, RCON_SPACING_MIN_MS); }

// The first character always stays, so "/" is stored unchanged while "logs//" becomes "logs".
std::string LogPathForStorage(std::string_view typed) {
    size_t n = typed.size();
    while (n > 1 && (typed[n - 1] == '\\' || typed[n - 1] == '/')) --n;
    return std::string(typed.substr(0, n));
}

std::string ListSlotKey(std::string_view prefix, int slot) {
    std::string key(prefix);
    key += std::to_string(slot);
    return key;
}

}  // namespace qvr
