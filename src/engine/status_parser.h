// Readers of the game server's status and getstatus replies: pure functions
// over the reply bytes, so the poll's parse can be fuzzed and measured apart
// from the console traffic.
//
// DESIGN. Both replies are outside input. The readers never write to the reply
// and never look past the view they are given; every field they hand back is a
// view into the reply (or a literal) bounded by that view. A status reply is
//   FF FF FF FF [01] "print" 0A                      the reply prefix
//   "map: <name>" 0A                                   map line
//   <column header> 0A
//   <separator> 0A
//   <num> <score> <ping> <name> <lastmsg> <a.b.c.d:port> <qport> <rate> 0A  per player
// with runs of blanks between the columns (the name may hold blanks), and a
// getstatus reply holds "\key\value" pairs on its first line after the prefix.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qvr {

// Longest player name kept from a status line.
inline constexpr size_t STATUS_NAME_MAX = 32;
inline constexpr std::string_view UNKNOWN_PLAYER_NAME = "{Unknown}";

// Offset of the text of a console reply in the long form (FF FF FF FF 01
// "print" 0A, text at 11) or the short form (FF FF FF FF "print" 0A, text at
// 10); 0 when the reply has neither form.
size_t ReplyTextOffset(std::string_view reply);
// The text of a console reply (empty when the reply has neither form).
std::string_view ReplyText(std::string_view reply);

// One player line of a status reply, read from the right as the columns go.
struct StatusPlayerLine {
    int32_t clientNumber = 0;  // not range-checked here
    int32_t ping = 0;          // 0 when the column is not a number (CNCT)
    int32_t rate = 0;
    int32_t qport = 0;         // 0 when the column is missing
    int32_t port = 0;          // 0 when the address has no port
    uint32_t address = 0;      // network byte order; 0 when not a dotted IPv4 address
    std::string_view name;     // at most STATUS_NAME_MAX bytes, or UNKNOWN_PLAYER_NAME
};

enum class StatusHeader {
    Ignored,    // not a status reply (no prefix, no text, no map line): use nothing
    Truncated,  // the map line without the header and separator lines after it
    Ok,         // player lines follow
};

enum class StatusLine {
    Player,  // *out holds the line
    Zombie,  // a player leaving (ping column ZMBI): not listed
    Stop,    // a line without any blank: the rest of the reply is not read
    End,     // no further complete line
};

// Walks a status reply. reply is the reply text as received (it ends at the
// buffer's terminator); the parser keeps views into it, so it must outlive
// the parser's use.
class StatusReplyParser {
public:
    StatusHeader Begin(std::string_view reply);
    // The map name of the map line (valid after Begin returned Truncated or Ok);
    // the caller cuts it to its capacity.
    std::string_view MapName() const { return m_mapName; }
    // The next complete line (one that ends with a line feed).
    StatusLine Next(StatusPlayerLine* out);

private:
    std::string_view m_mapName;
    std::string_view m_rest;  // the unread lines
};

// Reads one player line (without its line feed; a carriage return before the
// line feed is dropped by the caller). Exposed for tests.
StatusLine ParseStatusPlayerLine(std::string_view line, StatusPlayerLine* out);
// The same reading, each column found by searching the bytes one search
// after another: what ParseStatusPlayerLine must agree with (tests), and its
// way for lines too long for its bit masks.
StatusLine ParseStatusPlayerLineByFinds(std::string_view line, StatusPlayerLine* out);

// What a getstatus reply says about the server. Only what the reply holds is
// marked present; the rest leaves the engine's fields as they are.
struct ServerInfoValues {
    bool hasModLabel = false;
    std::string_view modLabel;  // fs_game without its first five characters, at most 31; may be empty
    bool hasGameType = false;
    int32_t gameType = 0;
    int32_t edition = -1;       // 0, 1, 2, or -1 when no version pair named an edition
};

// Walks the "\key\value" pairs of a getstatus reply, from its first backslash
// to the line feed that ends the pair list (the player lines after it are not
// read, so a player's name cannot pose as a pair). Later pairs override
// earlier ones.
ServerInfoValues ParseServerInfo(std::string_view reply);

// The edition a version value names: 0 Allied Assault, 1 Spearhead, 2
// Breakthrough, -1 none.
int32_t EditionFromVersion(std::string_view version);

}  // namespace qvr
