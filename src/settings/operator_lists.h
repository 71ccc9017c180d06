// The rules of the operator's edited lists, kept apart from their windows:
// the say history, the rotator's two message lists, the listings' name order
// and the choice read back from an editable drop-down list.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "settings/settings_store.h"

namespace qvr {

class SettingsStore;

inline constexpr size_t SAY_HISTORY_MAX = 50;     // lines kept by the say window
inline constexpr size_t ROTATOR_MESSAGE_MAX = 255;  // characters of one rotator message
inline constexpr int ROTATOR_DIALOG_DEFAULT_DELAY = 2;  // "2 Min"

// text without its leading blanks (spaces, tabs, line breaks).
std::string TrimLeadingBlanks(std::string_view text);

// True when text holds nothing but blanks (or nothing).
bool IsBlankText(std::string_view text);

// The order of the sorted lists and listings: ascending, letter case ignored
// (ASCII), byte order between texts that differ only in case.
bool ListOrderLess(std::string_view a, std::string_view b);

// Inserts text at its place in the ascending list (after equal texts) and
// returns that position.
size_t InsertSorted(std::vector<std::string>& list, std::string text);

// The say window's history, most recent first. Adds line as the first entry
// unless an entry equals it ignoring letter case; then drops what lies beyond
// SAY_HISTORY_MAX. True when the history changed.
bool AddToSayHistory(std::vector<std::string>& history, std::string_view line);

// The index an editable drop-down list with these entries stores for the
// text it holds: the entry equal to text, or -1 for typed text that is no
// entry (and for empty text).
int EntryIndexForText(const std::vector<std::string>& entries, std::string_view text);

// What the rotator dialog edits: the Message Stack and the rotation, shown
// sorted when read, and the three options. Empty and blank texts never enter
// either list (an empty slot would end the stored list).
struct RotatorEdit {
    std::vector<std::string> stack;     // MESSLIST
    std::vector<std::string> rotation;  // ROTLIST
    bool enabled = false;               // RotatorEnable
    int delayIndex = ROTATOR_DIALOG_DEFAULT_DELAY;  // RotatorDelay; -1 for none
    bool random = false;                // RotatorRand

    // Both lists in ascending order whatever their stored order, and the
    // options with the dialog's defaults.
    static RotatorEdit Read(const SettingsStore& settings);
    // Writes both lists (the first 50 of each, in list order) and the
    // options. The first failing write's result, else success.
    SettingsResult Write(SettingsStore& settings) const;

    // Message text as the message dialogs hand it back: cut to 255 characters.
    static std::string MessageText(std::string_view typed);

    // Each returns false and changes nothing for an index outside its list or
    // a blank text.
    bool AddToStack(std::string_view text);                  // sorted place
    bool ReplaceInStack(size_t index, std::string_view text);  // same position
    bool DeleteFromStack(size_t index);
    bool MoveToRotation(size_t stackIndex);  // to the end of the rotation
    bool MoveToStack(size_t rotationIndex);  // to its sorted place in the stack
};

}  // namespace qvr
