// Names made readable and escaped for pages, and the search's texts.
#include <gtest/gtest.h>

#include "web/web_store.h"
#include "web/web_text.h"

namespace qvr::web {
namespace {

// Bytes that form valid UTF-8 are kept; otherwise the whole name is read as Windows-1252. Thus the
// surrogate ED A0 80 comes out as three characters, one for each byte, and undefined or control
// bytes become U+FFFD.
TEST(WebText, NamesShowAsUtf8OrWindows1252WithoutControls) {
    struct Case {
        std::string bytes, shown;
    } cases[] = {
        {"Plain^7Name", "Plain^7Name"},
        {"Caf\xC3\xA9", "Caf\xC3\xA9"},                  // UTF-8 stays
        {"Caf\xE9", "Caf\xC3\xA9"},                      // Windows-1252 e acute
        {"\x80uro", "\xE2\x82\xACuro"},                  // 0x80 is the euro sign
        {"a\x81z", "a\xEF\xBF\xBDz"},                    // undefined in 1252
        {"line\nbreak", "line\xEF\xBF\xBD" "break"},     // control
        {"esc\x1b[2J", "esc\xEF\xBF\xBD[2J"},
        {"rtl\xE2\x80\xAE" "evil", "rtl\xE2\x80\xAE" "evil"},  // kept, isolated by the page
        {"\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xE2\x82\xAC"},   // a surrogate is no UTF-8
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DisplayText(c.bytes), c.shown) << Hex(c.bytes);
        // Whatever bytes went in, the result must be valid UTF-8, since it is written into a page.
        EXPECT_TRUE(IsUtf8(DisplayText(c.bytes)));
    }
}

// Plain strings are escaped and only text wrapped in Markup passes as it is. Name() adds the bdi
// element, which keeps a right-to-left mark from reordering the text around the name.
TEST(WebText, PagesEscapeEveryTextAndIsolateNames) {
    Html h;
    h << Markup("<td>") << std::string("<img src=x onerror=alert(1)>") << Markup("</td>");
    EXPECT_EQ(h.str(), "<td>&lt;img src=x onerror=alert(1)&gt;</td>");
    Html n;
    n.Name("</script><b a='1' b=\"2\">&\xE2\x80\xAE");
    EXPECT_EQ(n.str(), "<bdi class=\"name\">&lt;/script&gt;&lt;b a=&#39;1&#39; b=&quot;2&quot;&gt;&amp;\xE2\x80\xAE</bdi>");
}

TEST(WebText, HexAndUrlEncodingRoundTrip) {
    // The length is given because the first byte is zero; without it the string would end up
    // empty.
    const std::string bytes("\x00\xFFz <\"", 6);
    std::string back;
    ASSERT_TRUE(FromHex(Hex(bytes), &back));
    EXPECT_EQ(back, bytes);
    // An odd number of digits is refused, and so are letters that are no hex digits.
    EXPECT_FALSE(FromHex("abc", &back));
    EXPECT_FALSE(FromHex("zz", &back));
    EXPECT_EQ(UrlEncode("a b&c=d/\xE9"), "a%20b%26c%3Dd%2F%E9");
}

// Patterns are lower case, with ! as the escape before %, _ and ! itself. A backslash is doubled
// and other bytes become three octal digits: 0xE9 is \351.
TEST(WebSearch, NamePatternsMatchTheDatabasesEscapeForm) {
    struct Case {
        std::string part, pattern;
    } cases[] = {
        {"Bob", "%bob%"},
        {"50%_off!", "%50!%!_off!!%"},
        {"a\\b", "%a\\\\b%"},
        {"\xE9", "%\\351%"},
        {std::string("\x00", 1), "%\\000%"},
    };
    for (const Case& c : cases) EXPECT_EQ(NameSearchPattern(c.part), c.pattern) << c.part;
    // The result is the single-byte spelling of a UTF-8 search text, so that names stored either
    // way can be found.
    EXPECT_EQ(Cp1252Bytes("Caf\xC3\xA9"), "Caf\xE9");
    EXPECT_EQ(Cp1252Bytes("\xE2\x82\xAC"), "\x80");
    EXPECT_EQ(Cp1252Bytes("plain"), "");             // nothing differs
    EXPECT_EQ(Cp1252Bytes("\xE4\xB8\xAD"), "");      // no such character in 1252
}

TEST(WebSearch, AddressesAndPrefixes) {
    struct Case {
        std::string text;
        bool address;
        std::string cidr;
    } cases[] = {
        {"10.0.0.22", true, "10.0.0.22/32"}, {"10.0.", true, "10.0.0.0/16"},   {"10.0", true, "10.0.0.0/16"},
        {"10.", true, "10.0.0.0/8"},         {"10.0.0.9/24", true, "10.0.0.0/24"}, {"1337", false, ""},
        {"10.0.0.256", false, ""},           {"a.b", false, ""},                 {"10.0.0.0/33", false, ""},
        {"1.2.3.4.5", false, ""},            {"", false, ""},
    };
    for (const Case& c : cases) {
        std::string cidr;
        EXPECT_EQ(AddressQuery(c.text, &cidr), c.address) << c.text;
        // After a refusal the output text is not compared; only the false result counts.
        if (c.address) {
            EXPECT_EQ(cidr, c.cidr) << c.text;
        }
    }
}

}  // namespace
}  // namespace qvr::web
