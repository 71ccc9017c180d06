// Control bytes shown as escapes: for a protocol line, a JSON line and a
// terminal, where well-formed UTF-8 passes and everything else is shown.
#include "common/visible_text.h"

#include <gtest/gtest.h>

namespace qvr {
namespace {

TEST(VisibleText, EachFormShowsWhatItMustAndPassesTheRest) {
    struct Case {
        std::string text;
        std::string escaped;   // EscapeControlBytes
        std::string terminal;  // TerminalText
        std::string json;      // EscapeControlBytesInJson
    };
    const Case cases[] = {
        {"plain ^1Red \\x41", "plain ^1Red \\x41", "plain ^1Red \\x41", "plain ^1Red \\x41"},
        {"a\nb\r\t\x1b[0m\x7f", "a\\x0ab\\x0d\\x09\\x1b[0m\\x7f", "a\\x0ab\\x0d\\x09\\x1b[0m\\x7f",
         "a\\u000ab\\u000d\\u0009\\u001b[0m\\u007f"},
        // UTF-8 of two, three and four bytes; C1 controls only for a terminal.
        {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80",
         "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
        {"\xc2\x9b" "2J\xc2\x85", "\xc2\x9b" "2J\xc2\x85", "\\xc2\\x9b2J\\xc2\\x85", "\xc2\x9b" "2J\xc2\x85"},
        // No UTF-8: Latin-1, an overlong form, a surrogate, beyond U+10FFFF,
        // a sequence cut short at the end.
        {"J\xfcrgen", "J\xfcrgen", "J\\xfcrgen", "J\xfcrgen"},
        {"\xc0\xaf\xed\xa0\x80", "\xc0\xaf\xed\xa0\x80", "\\xc0\\xaf\\xed\\xa0\\x80", "\xc0\xaf\xed\xa0\x80"},
        {"\xf4\x90\x80\x80 \xe2\x82", "\xf4\x90\x80\x80 \xe2\x82", "\\xf4\\x90\\x80\\x80 \\xe2\\x82",
         "\xf4\x90\x80\x80 \xe2\x82"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.terminal);
        EXPECT_EQ(EscapeControlBytes(c.text), c.escaped);
        EXPECT_EQ(TerminalText(c.text), c.terminal);
        EXPECT_EQ(EscapeControlBytesInJson(c.text), c.json);
    }
    EXPECT_EQ(EscapeControlBytes(std::string("a\0b", 3)), "a\\x00b");
    // JSON for a terminal: controls as JSON escapes, so it stays JSON.
    EXPECT_EQ(TerminalJson("[\"\x7f\xc2\x85\xc3\xa9\\n\"]"), "[\"\\u007f\\u0085\xc3\xa9\\n\"]");
}

}  // namespace
}  // namespace qvr
