// The text lines of qvrdb: what a record line may hold and the message for
// each kind of bad line, and lines formatted back from records.
#include <gtest/gtest.h>

#include "stores/game_data_tsv.h"

namespace qvr {
namespace {

// Checks tab-separated record lines in both directions. Good lines are parsed and compared field
// by field, bad ones must return -1 with a telling message, and a parsed record goes through a
// view back to text. The shared digest text has lower-case letters in its first half and
// upper-case ones in its second, so parsing has to take both while formatting gives lower case.
const std::string HEX = "00112233445566778899aabbccddeeff00112233445566778899AABBCCDDEEFF";

// Two cases sit right on a limit: 4294967295 is the largest uint32_t, and a name of exactly
// GAME_DATA_NAME_MAX characters still fits. Leading zeros do not make a value octal or bad, so 007
// is 7.
TEST(GameDataTsv, GoodLines) {
    struct Case {
        std::string line;
        std::string name;
        uint32_t value;
        std::string description;
    } cases[] = {
        {"Pak0.pk3\t" + HEX + "\t123\tbase game", "Pak0.pk3", 123, "base game"},
        {"a b\t" + HEX + "\t4294967295\t", "a b", 4294967295u, ""},
        {"x\t" + HEX + "\t0", "x", 0, ""},                    // description left out
        {"\t" + HEX + "\t007\td\r", "", 7, "d"},              // empty name, CRLF line
        {std::string(GAME_DATA_NAME_MAX, 'n') + "\t" + HEX + "\t1\t", std::string(GAME_DATA_NAME_MAX, 'n'), 1, ""},
    };
    for (const Case& c : cases) {
        GameDataEntry e;
        std::string error;
        ASSERT_EQ(ParseGameDataLine(c.line, e, error), 0) << c.line << ": " << error;
        EXPECT_EQ(e.name, c.name);
        EXPECT_EQ(e.value, c.value);
        EXPECT_EQ(e.description, c.description);
        EXPECT_EQ(e.digest[0], 0x00);
        // Byte 10 comes from the lower-case aa and byte 31 from the upper-case FF.
        EXPECT_EQ(e.digest[10], 0xAA);
        EXPECT_EQ(e.digest[31], 0xFF);
    }
}

// Dropping two characters from the digest leaves 62, while 63 digits plus a g keep the length at
// 64, so the bad digit is what gets reported. The name with a zero byte is built with an explicit
// length, since a plain literal would end at that byte.
TEST(GameDataTsv, BadLinesSayWhatIsWrong) {
    struct Case {
        std::string line;
        std::string message;
    } cases[] = {
        {"only a name", "found 1 field"},
        {"a\t" + HEX, "found 2 fields"},
        {"a\t" + HEX + "\t1\tdesc\textra", "found 5 fields"},
        {"a\t" + HEX.substr(2) + "\t1\t", "digest must be 64 hex digits, found 62 characters"},
        {"a\t" + HEX.substr(0, 63) + "g\t1\t", "digest must be 64 hex digits, found 'g'"},
        {"a\t" + HEX + "\t-1\t", "value must be a whole number from 0 to 4294967295, found '-1'"},
        {"a\t" + HEX + "\t4294967296\t", "found '4294967296'"},
        {"a\t" + HEX + "\t\t", "found ''"},
        {"a\t" + HEX + "\t12x\t", "found '12x'"},
        {std::string(GAME_DATA_NAME_MAX + 1, 'n') + "\t" + HEX + "\t1\t", "name is 268 characters long, at most 267"},
        {std::string("a\0b", 3) + "\t" + HEX + "\t1\t", "zero byte"},
    };
    for (const Case& c : cases) {
        GameDataEntry e;
        std::string error;
        EXPECT_EQ(ParseGameDataLine(c.line, e, error), -1) << c.line;
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
}

TEST(GameDataTsv, FormattedLineParsesBack) {
    GameDataEntry in;
    std::string error;
    ASSERT_EQ(ParseGameDataLine("Main/Pak0.PK3\t" + HEX + "\t99\tsome text", in, error), 0);
    // The view holds a bare pointer to the digest, so the entry must outlive it.
    GameDataRecordView view{in.name, in.digest.data(), in.value, in.description};
    std::string line;
    ASSERT_EQ(FormatGameDataLine(view, line, error), 0);
    EXPECT_EQ(line, "Main/Pak0.PK3\t00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff\t99\tsome text");

    // A tab would add a field and a line break would split the record, so both name and
    // description refuse them.
    for (const char* bad : {"a\tb", "a\nb", "a\rb"}) {
        GameDataRecordView named{bad, in.digest.data(), 0, ""};
        GameDataRecordView described{"ok", in.digest.data(), 0, bad};
        EXPECT_EQ(FormatGameDataLine(named, line, error), -1);
        EXPECT_EQ(FormatGameDataLine(described, line, error), -1);
    }
}

}  // namespace
}  // namespace qvr
