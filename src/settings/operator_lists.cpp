// The say history, the rotator's lists and the listings' order.
#include "settings/operator_lists.h"

#include <algorithm>

#include "common/text.h"
#include "settings/setting_values.h"
#include "settings/settings_store.h"

namespace qvr {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

std::string TrimLeadingBlanks(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && IsBlank(text[i])) ++i;
    return std::string(text.substr(i));
}

bool IsBlankText(std::string_view text) {
    // all_of holds for an empty range, so empty text counts as blank too.
    return std::all_of(text.begin(), text.end(), [](char c) { return IsBlank(c); });
}

// Compares case-folded bytes first, then length, then raw bytes. "ab" comes before "ABC" as the
// shorter one, while "ABC" and "abc" tie on both, and 'A' (0x41) below 'a' (0x61) puts "ABC"
// first.
bool ListOrderLess(std::string_view a, std::string_view b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        // Unsigned, so that UTF-8 bytes from 0x80 up sort after ASCII even where char is signed.
        const auto ca = static_cast<unsigned char>(LowerAscii(a[i]));
        const auto cb = static_cast<unsigned char>(LowerAscii(b[i]));
        if (ca != cb) return ca < cb;
    }
    if (a.size() != b.size()) return a.size() < b.size();
    return a < b;
}

size_t InsertSorted(std::vector<std::string>& list, std::string text) {
    auto at = std::upper_bound(list.begin(), list.end(), text,
                               [](const std::string& t, const std::string& e) { return ListOrderLess(t, e); });
    // Taken before the insert, which invalidates the iterator.
    const auto index = static_cast<size_t>(at - list.begin());
    list.insert(at, std::move(text));
    return index;
}

bool AddToSayHistory(std::vector<std::string>& history, std::string_view line) {
    for (const std::string& entry : history) {
        // A repeated line keeps its old place and spelling; it is not moved to the front.
        if (EqualsNoCase(entry, line)) return false;
    }
    history.insert(history.begin(), std::string(line));
    if (history.size() > SAY_HISTORY_MAX) history.resize(SAY_HISTORY_MAX);
    return true;
}

int EntryIndexForText(const std::vector<std::string>& entries, std::string_view text) {
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i] == text) return static_cast<int>(i);
    }
    return -1;
}

// ---- rotator ------------------------------------------------------------------

RotatorEdit RotatorEdit::Read(const SettingsStore& settings) {
    RotatorEdit edit;
    for (const std::string& text : settings.ReadList("MESSLIST", ROTATOR_LIST_CAPACITY)) {
        // ReadList stops at an empty slot but passes on texts of spaces alone, which are dropped
        // here.
        if (!IsBlankText(text)) InsertSorted(edit.stack, text);
    }
    for (const std::string& text : settings.ReadList("ROTLIST", ROTATOR_LIST_CAPACITY)) {
        if (!IsBlankText(text)) InsertSorted(edit.rotation, text);
    }
    edit.enabled = settings.ReadNumber("RotatorEnable", "0") != 0;
    edit.delayIndex = settings.ReadNumber("RotatorDelay", "2");
    // An absent value reads as the empty default, which gives the number 0, so random is off.
    edit.random = settings.ReadNumber("RotatorRand", "") != 0;
    return edit;
}

SettingsResult RotatorEdit::Write(SettingsStore& settings) const {
    SettingsResult result;
    // Every write runs even after one has failed, and each saves the file on its own, so a failure
    // neither undoes nor holds back the others.
    auto keep = [&result](const SettingsResult& r) { result &= r; };
    keep(settings.WriteList("MESSLIST", stack));
    keep(settings.WriteList("ROTLIST", rotation));
    keep(settings.WriteNumber("RotatorEnable", enabled ? 1 : 0));
    keep(settings.WriteNumber("RotatorDelay", delayIndex));
    keep(settings.WriteNumber("RotatorRand", random ? 1 : 0));
    return result;
}

std::string RotatorEdit::MessageText(std::string_view typed) {
    // Capacities count a terminating zero, so 255 + 1 leaves at most 255 bytes. A UTF-8 character
    // that would straddle the limit is dropped whole: 254 ASCII bytes and a two-byte character
    // give 254 bytes.
    return std::string(CutToCapacity(typed, ROTATOR_MESSAGE_MAX + 1));
}

bool RotatorEdit::AddToStack(std::string_view text) {
    if (IsBlankText(text)) return false;
    InsertSorted(stack, MessageText(text));
    return true;
}

bool RotatorEdit::ReplaceInStack(size_t index, std::string_view text) {
    if (index >= stack.size() || IsBlankText(text)) return false;
    stack[index] = MessageText(text);
    return true;
}

bool RotatorEdit::DeleteFromStack(size_t index) {
    if (index >= stack.size()) return false;
    stack.erase(stack.begin() + static_cast<std::ptrdiff_t>(index));
    return true;
}

bool RotatorEdit::MoveToRotation(size_t stackIndex) {
    if (stackIndex >= stack.size()) return false;
    // Appended, not sorted: the rotation keeps the order of the moves and Write stores it that
    // way, though Read sorts it again.
    rotation.push_back(std::move(stack[stackIndex]));
    stack.erase(stack.begin() + static_cast<std::ptrdiff_t>(stackIndex));
    return true;
}

bool RotatorEdit::MoveToStack(size_t rotationIndex) {
    if (rotationIndex >= rotation.size()) return false;
    // Taken out before the erase, which shifts later entries onto this index.
    std::string text = std::move(rotation[rotationIndex]);
    rotation.erase(rotation.begin() + static_cast<std::ptrdiff_t>(rotationIndex));
    InsertSorted(stack, std::move(text));
    return true;
}

}  // namespace qvr
