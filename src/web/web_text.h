// Outside text on qvrweb's pages and in its answers: player names are the
// bytes a game server listed, shown as UTF-8 when they are UTF-8 and as
// Windows-1252 (the game's code page) otherwise; every text that goes into a
// page is HTML-escaped by Html, the one place pages are built.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qvr::web {

// `bytes` as valid UTF-8 for a page or a JSON answer: well-formed UTF-8 as it
// is, otherwise every byte read as Windows-1252. Control characters (C0 but
// tab, DEL, C1) and the five bytes Windows-1252 leaves undefined become
// U+FFFD, so a name never breaks a line or carries a terminal control.
std::string DisplayText(std::string_view bytes);

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates).
bool IsUtf8(std::string_view text);

// `utf8` with & < > " ' as character references: safe as element text and
// as a double- or single-quoted attribute value.
std::string EscapeHtml(std::string_view utf8);

// The bytes as lower-case hex, and back (false for odd length or a non-hex digit).
std::string Hex(std::string_view bytes);
bool FromHex(std::string_view hex, std::string* out);

// Percent-encoding of a query value (every byte but unreserved ones).
std::string UrlEncode(std::string_view bytes);

// A constant piece of markup: only a string literal makes one, so no data
// can pass into a page unescaped.
class Markup {
public:
    template <size_t N>
    consteval Markup(const char (&text)[N]) : m_text(text, N - 1) {}  // NOLINT: literals only
    std::string_view text() const { return m_text; }

private:
    std::string_view m_text;
};

// A page being built: markup is appended as it is, every other text escaped.
class Html {
public:
    Html& operator<<(Markup m) {
        m_out.append(m.text());
        return *this;
    }
    // UTF-8 text (account names, messages, numbers made into text).
    Html& operator<<(std::string_view text) {
        m_out.append(EscapeHtml(text));
        return *this;
    }
    Html& operator<<(const std::string& text) { return *this << std::string_view(text); }
    Html& operator<<(int64_t n) {
        m_out.append(std::to_string(n));
        return *this;
    }
    // A player's name (bytes): DisplayText, escaped, isolated from the text
    // around it (<bdi>), so right-to-left marks in it reorder nothing else.
    Html& Name(std::string_view bytes);
    const std::string& str() const { return m_out; }
    std::string Take() { return std::move(m_out); }

private:
    std::string m_out;
};

}  // namespace qvr::web
