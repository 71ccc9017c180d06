// The Discord form of a notice: the JSON body of one webhook message (one
// embed) and the rule that makes outside text inert in it.
//
// DESIGN. Every text that goes into a message - player names and file names
// above all, which are outside input, but also the server label, the actor and
// the setting names - passes through InertText:
//   1. bytes are made valid UTF-8: a valid UTF-8 sequence stays as it is; any
//      other byte is read as Windows-1252, the game's code page on Windows
//      (0xE9 becomes "é", 0x80 "€"); the five bytes that code page leaves
//      undefined become U+FFFD;
//   2. control characters (C0, DEL, C1) become U+FFFD, so a name can neither
//      break a line nor carry a terminal sequence;
//   3. every ASCII punctuation character gets a backslash before it, which
//      Discord's markdown reads as "this character, literally": no bold,
//      links, code, spoilers, headings, quotes, emoji or mentions can be formed
//      (and the backslash itself is not shown);
//   4. the text is cut to a byte budget on a character boundary, with "…".
// A text that would show as blank (Discord refuses an empty field) is shown
// between quotes. The body also carries "allowed_mentions": {"parse": []}, so
// nothing in it can ping anyone, and it is written by a JSON library from valid
// UTF-8, so no byte of a name can end a JSON string.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "notices/notice_event.h"

namespace qvr {

// Budgets in bytes, inside Discord's limits in characters (a character is at
// least one byte): field values 1024, titles 256, the whole embed 6000.
inline constexpr size_t NOTICE_TEXT_MAX = 256;  // a name, label, actor, reason or duration
inline constexpr size_t NOTICE_LIST_MAX = 1000;  // the file or setting names of a cheat

// Steps 1 to 4 above, within maxBytes (at least 8).
std::string InertText(std::string_view bytes, size_t maxBytes = NOTICE_TEXT_MAX);

// The webhook message of a notice: a JSON object with "allowed_mentions" and
// one embed (title, description where the kind has one, colour, fields for the
// server, the player, the address and what the kind carries, the time as an
// ISO 8601 UTC "timestamp").
std::string DiscordMessageBody(const NoticeEvent& event);

}  // namespace qvr
