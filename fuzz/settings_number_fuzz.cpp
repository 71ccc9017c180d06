// Fuzz target: arbitrary bytes as a stored setting value, read as a number, a
// switch, a list index, a rotator delay, a console spacing, a cut text and a
// log folder. Every reading must stay within its documented range.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/text.h"
#include "settings/setting_values.h"

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qvr;
    std::string_view stored(reinterpret_cast<const char*>(data), size);

    for (size_t capacity : {size_t{0}, size_t{1}, NUMBER_CAPACITY, SETUP_NUMBER_CAPACITY, ROTATOR_LIST_CAPACITY}) {
        std::string_view cut = CutToCapacity(stored, capacity);
        Check(cut.size() + 1 <= (capacity == 0 ? 1 : capacity));
        Check(stored.substr(0, cut.size()) == cut);
        Check(cut.size() + 4 > std::min(stored.size(), capacity == 0 ? 0 : capacity - 1));
        int number = NumberFromText(stored, capacity);
        Check(number == ParseIntLikeAtoi(cut));
    }

    int number = NumberFromText(stored);
    // A capacity of 10 leaves at most 9 characters: never more than 9 digits.
    Check(number > -1000000000 && number < 1000000000);
    Check(SwitchFromNumber(number) == (number != 0));
    for (int entries : {0, 4, 6, 12}) {
        int index = ListIndexFromNumber(number, entries);
        Check(index == -1 || (index >= 0 && index < entries));
    }
    int delay = RotatorDelaySeconds(number);
    Check(delay >= 30 && delay <= 300 && delay % 30 == 0);
    Check(RconSpacingMs(number) >= RCON_SPACING_MIN_MS);
    (void)MaxPingFromKickSet(ParseIntLikeAtoi(stored));
    (void)KickPeriodMs(ParseIntLikeAtoi(stored));

    std::string path = LogPathForStorage(stored);
    Check(path.size() <= stored.size() && stored.substr(0, path.size()) == path);
    Check(stored.empty() || !path.empty());
    if (path.size() > 1) Check(path.back() != '\\' && path.back() != '/');
    return 0;
}
