// The status and getstatus readers on well-formed and hostile replies.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/status_parser.h"
#include "engine_test_helpers.h"
#include "platform/socket.h"

namespace qvr {
namespace {

using engine_test::LONG_REPLY_HEADER;
using engine_test::SHORT_REPLY_HEADER;

// The tests feed hand-written replies to the parsers, with no socket involved, and compare every
// value read. Most are tables whose rows are named through SCOPED_TRACE, so a failure tells which
// reply caused it. HEAD is the complete three-line start of a status reply; player lines follow
// it, and StatusReplyParser reaches them through Begin and then repeated calls of Next.
const std::string HEAD =
    "map: dm/omtest\n"
    "num score ping name            lastmsg address               qport rate  \n"
    "--- ----- ---- --------------- ------- --------------------- ----- ----- \n";

// A text that does not parse fails the test and gives 0, the value that also stands for no
// address.
uint32_t Addr(const char* text) {
    uint32_t a = 0;
    EXPECT_TRUE(platform::ParseAddress(text, &a));
    return a;
}

struct LineCase {
    const char* what;
    std::string line;
    StatusLine kind;
    int32_t number, ping;
    std::string name;
    const char* address;  // null: 0
    int32_t port, qport, rate;
};

TEST(StatusPlayerLine, ColumnsAreReadFromTheRight) {
    // Taken from the right, the second row gives rate 25000, qport 1234, the address with its
    // port, and 50; what is left after the ping is the name, inner blanks included. With the qport
    // column missing, the address is still found but port and qport are both 0. An empty name
    // becomes {Unknown}, and oversized numbers stick at 2147483647. A line without a blank stops
    // the walk, yet a single blank already counts as a player.
    const std::vector<LineCase> cases = {
        {"connecting", "  0     0 CNCT Tester             2400 127.0.0.1:37916        4301 99999", StatusLine::Player,
         0, 0, "Tester", "127.0.0.1", 37916, 4301, 99999},
        {"name with blanks", " 12    30   45 Big Bad  Wolf          50 10.0.0.5:27960         1234 25000",
         StatusLine::Player, 12, 45, "Big Bad  Wolf", "10.0.0.5", 27960, 1234, 25000},
        {"hostile name kept raw", "  3     0   80 a\";quit;%s%n        10 1.2.3.4:5           6 7", StatusLine::Player,
         3, 80, "a\";quit;%s%n", "1.2.3.4", 5, 6, 7},
        {"tabs end the name", "  5 0 20 Name\t\t 100 1.2.3.4:1 2 3", StatusLine::Player, 5, 20, "Name", "1.2.3.4",
         1, 2, 3},
        {"long name cut to 32", "  6 0 20 " + std::string(40, 'x') + " 100 1.2.3.4:1 2 3", StatusLine::Player, 6,
         20, std::string(32, 'x'), "1.2.3.4", 1, 2, 3},
        {"no name", "  4     0   50                    1600 127.0.0.1:37916        4301 99999",
         StatusLine::Player, 4, 50, "{Unknown}", "127.0.0.1", 37916, 4301, 99999},
        {"no qport column", "  1 0 50 Name 100 1.2.3.4:5000 99999", StatusLine::Player, 1, 50, "Name", "1.2.3.4",
         0, 0, 99999},
        {"address without colon", "  2 0 50 Name 100 bot 0 99999", StatusLine::Player, 2, 50, "Name", nullptr, 0, 0,
         99999},
        {"huge numbers saturate", "99999999999 0 99999999999 N 1 1.2.3.4:99999999999 1 1", StatusLine::Player,
         2147483647, 2147483647, "N", "1.2.3.4", 2147483647, 1, 1},
        {"non-UTF-8 bytes", "  7 0 9 \xC3\x28\xFF 1 1.2.3.4:1 2 3", StatusLine::Player, 7, 9, "\xC3\x28\xFF",
         "1.2.3.4", 1, 2, 3},
        {"leaving", "  0     0 ZMBI                    1600 127.0.0.1:37916        4301 99999", StatusLine::Zombie,
         0, 0, "", nullptr, 0, 0, 0},
        {"no blank", "garbage", StatusLine::Stop, 0, 0, "", nullptr, 0, 0, 0},
        {"empty", "", StatusLine::Stop, 0, 0, "", nullptr, 0, 0, 0},
        {"one blank", " ", StatusLine::Player, 0, 0, "{Unknown}", nullptr, 0, 0, 0},
        {"colons only", "a:b:c d", StatusLine::Player, 0, 0, "{Unknown}", nullptr, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StatusPlayerLine out;
        // The kind is asserted because the fields mean nothing when it is wrong.
        ASSERT_EQ(ParseStatusPlayerLine(c.line, &out), c.kind);
        // For zombie and stop lines the contents of out are not checked, so callers should not
        // rely on them.
        if (c.kind != StatusLine::Player) continue;
        EXPECT_EQ(out.clientNumber, c.number);
        EXPECT_EQ(out.ping, c.ping);
        EXPECT_EQ(std::string(out.name), c.name);
        EXPECT_EQ(out.address, c.address ? Addr(c.address) : 0u);
        EXPECT_EQ(out.port, c.port);
        EXPECT_EQ(out.qport, c.qport);
        EXPECT_EQ(out.rate, c.rate);
    }
}

// The player-line reader finds its columns with bit masks of the line; the
// walk that searches the bytes one search after another is what it must
// agree with, field for field and view for view, on any line.
TEST(StatusPlayerLine, MaskWalkAgreesWithTheSearchWalk) {
    std::mt19937 random(23);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    auto number = [&] {
        static const char* const kinds[] = {"0", "7", "42", "25000", "099", "-5", "+12", "123456789", "1234567890",
                                            "99999999999", "3x", "", "CNCT", "ZMBI"};
        return std::string(kinds[pick(14)]);
    };
    auto address = [&] {
        static const std::string kinds[] = {"10.1.2.7", "255.255.255.255", "0.0.0.0", "256.1.1.1", "01.2.3.4",
                                            "1.2.3", "1.2.3.4.5", "1..2.3", "1.2.3.4x", "loopback",
                                            std::string("1.2.3.4\0junk", 12), "1.2.3.0255", ""};
        return kinds[pick(13)];
    };
    auto blanks = [&] { return std::string(static_cast<size_t>(1 + pick(pick(4) == 0 ? 60 : 6)), ' '); };
    std::vector<std::string> lines;
    for (int i = 0; i < 20000; ++i) {
        std::string line;
        if (pick(4) == 0) {
            // Bytes from a small alphabet of the characters the walk looks at.
            static const char alphabet[] = {' ', ' ', ' ', ':', '\t', '.', '0', '1', '9', 'a', '-', '\0', '\xFF'};
            const int n = pick(150);
            for (int k = 0; k < n; ++k) line += alphabet[pick(sizeof alphabet)];
        } else {
            // The columns of a player line, with odd parts now and then.
            line = (pick(3) ? blanks() : "") + number() + blanks() + number() + blanks() + number() + blanks();
            const int words = pick(4);
            for (int w = 0; w < words; ++w) line += std::string(static_cast<size_t>(1 + pick(20)), "abc:\t9"[pick(6)]) +
                        blanks();
            line += number() + blanks() + address();
            if (pick(5)) line += ":" + number();
            if (pick(5)) line += blanks() + number();
            line += blanks() + number();
        }
        lines.push_back(line);
    }
    auto expectSame = [](const StatusPlayerLine& a, const StatusPlayerLine& b) {
        EXPECT_EQ(a.clientNumber, b.clientNumber);
        EXPECT_EQ(a.ping, b.ping);
        EXPECT_EQ(a.rate, b.rate);
        EXPECT_EQ(a.qport, b.qport);
        EXPECT_EQ(a.port, b.port);
        EXPECT_EQ(a.address, b.address);
        EXPECT_EQ(a.name, b.name);
        ASSERT_EQ(a.name.size(), b.name.size());
    };
    for (const std::string& line : lines) {
        SCOPED_TRACE(testing::PrintToString(line));
        StatusPlayerLine byMasks, bySearches;
        ASSERT_EQ(ParseStatusPlayerLine(line, &byMasks), ParseStatusPlayerLineByFinds(line, &bySearches));
        EXPECT_EQ(byMasks.name.data(), bySearches.name.data());
        expectSame(byMasks, bySearches);
    }
    // The same lines walked in one reply, each ended by a line feed (every
    // seventh by a carriage return and a line feed), the last one not:
    // every complete line comes out as it went in.
    std::string reply = LONG_REPLY_HEADER + HEAD;
    for (size_t i = 0; i < lines.size(); ++i)
        reply += lines[i] + (i + 1 == lines.size() ? "" : i % 7 == 3 ? "\r\n" : "\n");
    StatusReplyParser parser;
    ASSERT_EQ(parser.Begin(reply), StatusHeader::Ok);
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        SCOPED_TRACE(testing::Message() << i << ": " << testing::PrintToString(lines[i]));
        StatusPlayerLine walked, alone;
        const StatusLine kind = parser.Next(&walked);
        ASSERT_EQ(kind, ParseStatusPlayerLineByFinds(lines[i], &alone));
        if (kind == StatusLine::Stop) continue;
        expectSame(walked, alone);
        if (testing::Test::HasFailure()) return;
    }
    StatusPlayerLine last;
    EXPECT_EQ(parser.Next(&last), StatusLine::End);
    // Each line as the last complete one of a reply, before an unterminated
    // tail of 0 to 20 bytes: the line's end lies in the last bytes of the
    // reply, wherever they fall against the 16-byte reads.
    for (size_t i = 0; i < 2000; ++i) {
        const std::string& line = lines[i];
        SCOPED_TRACE(testing::Message() << i << ": " << testing::PrintToString(line));
        const std::string tail(i % 21, 'a');
        // The parser reads the reply in place: it outlives the walk.
        const std::string reply = LONG_REPLY_HEADER + HEAD + line + (i % 2 ? "\r\n" : "\n") + tail;
        StatusReplyParser p;
        ASSERT_EQ(p.Begin(reply), StatusHeader::Ok);
        StatusPlayerLine walked, alone;
        const StatusLine kind = p.Next(&walked);
        ASSERT_EQ(kind, ParseStatusPlayerLineByFinds(line, &alone));
        if (kind != StatusLine::Stop) expectSame(walked, alone);
        if (testing::Test::HasFailure()) return;
        EXPECT_EQ(p.Next(&walked), StatusLine::End);
    }
}

TEST(StatusReply, HeaderDecidesWhetherTheReplyIsUsed) {
    struct Case {
        const char* what;
        std::string reply;
        StatusHeader header;
        std::string map;
    };
    // Ok takes three complete lines and the word map somewhere in the text. With a map line but
    // only one or two lines the reply is Truncated, though its map name can still be read; without
    // the word it is Ignored. The second and third lines may hold anything, as h and s show.
    // Cutting the long header to 10 bytes drops its line feed, so it no longer counts as a prefix.
    const std::vector<Case> cases = {
        {"no prefix", "status", StatusHeader::Ignored, ""},
        {"console line of a failed exchange", "RCON \"pw\" status", StatusHeader::Ignored, ""},
        {"prefix only", LONG_REPLY_HEADER.substr(0, 10), StatusHeader::Ignored, ""},
        {"no map line", LONG_REPLY_HEADER + "hello\nworld\n", StatusHeader::Ignored, ""},
        {"map line only", LONG_REPLY_HEADER + "map: dm/mohdm1\n", StatusHeader::Truncated, "dm/mohdm1"},
        {"map and header", LONG_REPLY_HEADER + "map: dm/mohdm1\nnum score\n", StatusHeader::Truncated, "dm/mohdm1"},
        {"full, long form", LONG_REPLY_HEADER + HEAD, StatusHeader::Ok, "dm/omtest"},
        {"full, short form", SHORT_REPLY_HEADER + HEAD, StatusHeader::Ok, "dm/omtest"},
        {"carriage returns", LONG_REPLY_HEADER + "map: obj/v2\r\nh\r\ns\r\n", StatusHeader::Ok, "obj/v2"},
        {"map word cut short", LONG_REPLY_HEADER + "map\nh\ns\n", StatusHeader::Ok, ""},
        {"map only in an unterminated tail", LONG_REPLY_HEADER + "x\nh\ns\nmap", StatusHeader::Ok, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StatusReplyParser p;
        EXPECT_EQ(p.Begin(c.reply), c.header);
        // After Ignored the map name is not looked at, so nothing is promised about it.
        if (c.header != StatusHeader::Ignored) {
            EXPECT_EQ(std::string(p.MapName()), c.map);
        }
    }
}

TEST(StatusReply, WalksCompleteLinesOnly) {
    // The last line has no line feed, and its port is cut to 10. It must not come out as a player,
    // since a shortened port would look like a real one.
    std::string reply = LONG_REPLY_HEADER + HEAD +
                        "  0     0   50 First              10 1.1.1.1:1000          11 5000\n"
                        "  1     0 ZMBI                    10 1.1.1.2:1000          11 5000\r\n"
                        "  2     0   60 Third              10 1.1.1.3:1000          11 5000\n"
                        "  3     0   70 Cut off            10 1.1.1.4:10";
    StatusReplyParser p;
    ASSERT_EQ(p.Begin(reply), StatusHeader::Ok);
    StatusPlayerLine line;
    ASSERT_EQ(p.Next(&line), StatusLine::Player);
    EXPECT_EQ(line.name, "First");
    // A zombie line is reported to the caller, not skipped, and the walk goes on behind it.
    EXPECT_EQ(p.Next(&line), StatusLine::Zombie);
    ASSERT_EQ(p.Next(&line), StatusLine::Player);
    EXPECT_EQ(line.name, "Third");
    EXPECT_EQ(p.Next(&line), StatusLine::End);
    // End repeats, so calling Next once too often does no harm.
    EXPECT_EQ(p.Next(&line), StatusLine::End);
}

TEST(ReplyText, BothFormsAndNeither) {
    EXPECT_EQ(ReplyText(LONG_REPLY_HEADER + "Bad rconpassword."), "Bad rconpassword.");
    EXPECT_EQ(ReplyText(SHORT_REPLY_HEADER + "Bad rconpassword."), "Bad rconpassword.");
    // A getstatus reply has a header of its own, so it yields no text here, just like a header cut
    // short.
    EXPECT_EQ(ReplyText("\xFF\xFF\xFF\xFFstatusResponse\n"), "");
    EXPECT_EQ(ReplyText(LONG_REPLY_HEADER.substr(0, 10)), "");
    EXPECT_EQ(ReplyText(""), "");
}

TEST(ServerInfo, PairsOfTheFirstLine) {
    const std::string head = "\xFF\xFF\xFF\xFFstatusResponse\n";
    struct Case {
        const char* what;
        std::string reply;
        // The two flags tell a missing key from one with an empty or unreadable value:
        // \g_gametype\x gives type 0 with the flag set, while no such pair gives 0 with the flag
        // clear.
        bool hasMod;
        std::string mod;
        bool hasType;
        int32_t type;
        int32_t edition;
    };
    // The mod label is fs_game without its leading main/, so main/mymod gives mymod and main/
    // alone gives an empty label that still counts as present. Keys are matched in any case, and a
    // key without a value is dropped. Edition is 0, 1 or 2 for a version text that is recognised
    // and -1 for one that is unknown or absent. Only the first line after the header is read:
    // otherwise a player could set the mod or game type through his name, as the EVIL row tries.
    const std::vector<Case> cases = {
        {"all three", head + "\\g_gametype\\3\\fs_game\\main/mymod\\version\\Medal Of Honor Spearhead 2.15\n",
         true, "mymod", true, 3, 1},
        {"version last before line feed", head + "\\sv_hostname\\x\\version\\Medal Of Honor Spearhead\n0 1 \"p\"\n",
         false, "", false, 0, 1},
        {"version at the very end", head + "\\version\\medal of honor: breakthrough 2.40", false, "", false, 0, 2},
        {"allied assault", head + "\\version\\Medal of Honour Allied Assault 1.11\n", false, "", false, 0, 0},
        {"unknown version", head + "\\version\\Medal of Honor Allied Assault 1.12+0.83.0\n", false, "", false, 0,
         -1},
        {"short fs_game", head + "\\FS_GAME\\main/\\g_gametype\\x\n", true, "", true, 0, -1},
        {"long fs_game cut to 31", head + "\\fs_game\\main/" + std::string(40, 'm') + "\n", true,
         std::string(31, 'm'), false, 0, -1},
        {"later pair wins", head + "\\g_gametype\\1\\g_gametype\\4\n", false, "", true, 4, -1},
        {"player names are not pairs", head + "\\g_gametype\\2\n0 50 \"a\\fs_game\\main/EVIL\\g_gametype\\9\"\n",
         false, "", true, 2, -1},
        {"no backslash", head + "nothing here\n", false, "", false, 0, -1},
        {"key without value", head + "\\g_gametype", false, "", false, 0, -1},
        {"empty value", head + "\\g_gametype\\\\fs_game\\\n", true, "", true, 0, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ServerInfoValues v = ParseServerInfo(c.reply);
        EXPECT_EQ(v.hasModLabel, c.hasMod);
        EXPECT_EQ(std::string(v.modLabel), c.mod);
        EXPECT_EQ(v.hasGameType, c.hasType);
        EXPECT_EQ(v.gameType, c.type);
        EXPECT_EQ(v.edition, c.edition);
    }
}

}  // namespace
}  // namespace qvr
