// Names made readable and pages made safe.
#include "web/web_text.h"

namespace qvr::web {

namespace {

// Windows-1252's 0x80..0x9F; 0 where it defines nothing.
constexpr uint16_t CP1252_HIGH[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
constexpr uint32_t REPLACEMENT = 0xFFFD;

// Writes one code point as one to four UTF-8 bytes; c must be at most 0x10FFFF, which is not
// checked here. 0x20AC takes the three-byte branch and becomes E2 82 AC.
void AppendUtf8(std::string& out, uint32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// Tab is let through, but line feed and carriage return count as controls, and so do DEL and
// 0x80..0x9F.
bool IsControl(uint32_t c) { return (c < 0x20 && c != '\t') || (c >= 0x7F && c <= 0x9F); }

// Decodes the UTF-8 sequence at text[i]; its length, or 0 when it is not well-formed.
size_t DecodeUtf8(std::string_view text, size_t i, uint32_t* out) {
    // The cast matters where char is signed: a byte such as 0xE9 would turn negative and fail the
    // lead and continuation tests.
    const auto b = [&](size_t k) { return static_cast<uint8_t>(text[i + k]); };
    const uint8_t lead = b(0);
    size_t n;
    // min is the smallest code point that needs n bytes, kept for the overlong test at the end.
    uint32_t c, min;
    if (lead < 0x80) {
        *out = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        n = 2, c = lead & 0x1F, min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        n = 3, c = lead & 0x0F, min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        n = 4, c = lead & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    // Must come before the loop, which reads up to b(n - 1); a sequence cut off by the end of the
    // text is rejected here.
    if (i + n > text.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((b(k) & 0xC0) != 0x80) return 0;
        c = (c << 6) | (b(k) & 0x3F);
    }
    // Rejects overlong forms (C0 80 decodes to 0, below min 0x80), values past the Unicode range
    // and UTF-16 surrogates.
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
    *out = c;
    return n;
}

}  // namespace

// Empty text counts as valid.
bool IsUtf8(std::string_view text) {
    uint32_t c;
    for (size_t i = 0; i < text.size();) {
        const size_t n = DecodeUtf8(text, i, &c);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

// The encoding is chosen for the whole string: a single malformed sequence makes every byte be
// read as Windows-1252. With 63 61 66 E9, E9 announces three bytes but the text ends, so it falls
// to the second loop and E9 comes out as C3 A9. Either way the result is valid UTF-8.
std::string DisplayText(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    if (IsUtf8(bytes)) {
        uint32_t c;
        for (size_t i = 0; i < bytes.size();) {
            // n cannot be 0 here because IsUtf8 accepted the same bytes; a 0 would keep the loop
            // from advancing.
            const size_t n = DecodeUtf8(bytes, i, &c);
            if (IsControl(c)) AppendUtf8(out, REPLACEMENT);
            else out.append(bytes.substr(i, n));
            i += n;
        }
        return out;
    }
    for (const char ch : bytes) {
        const uint8_t b = static_cast<uint8_t>(ch);
        uint32_t c = b;
        // This range has to be tested before IsControl, which also covers 0x80..0x9F and would
        // replace printable characters: 0x80 must become 0x20AC. Bytes from 0xA0 up equal their
        // code points and need no table.
        if (b >= 0x80 && b <= 0x9F) c = CP1252_HIGH[b - 0x80] ? CP1252_HIGH[b - 0x80] : REPLACEMENT;
        else if (IsControl(c)) c = REPLACEMENT;
        AppendUtf8(out, c);
    }
    return out;
}

// Both quote characters are escaped, so the result also fits inside a quoted attribute. Going byte
// by byte cannot split a UTF-8 character, as its multi-byte sequences hold only bytes of 0x80 and
// above.
std::string EscapeHtml(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out.push_back(c);
        }
    }
    return out;
}

std::string Hex(std::string_view bytes) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        // Without the cast, a negative char would shift to a negative index into DIGITS.
        out.push_back(DIGITS[static_cast<uint8_t>(c) >> 4]);
        out.push_back(DIGITS[static_cast<uint8_t>(c) & 15]);
    }
    return out;
}

// Accepts both letter cases; empty input succeeds with an empty result. *out is cleared first, so
// hex must not be a view into it.
bool FromHex(std::string_view hex, std::string* out) {
    out->clear();
    if (hex.size() % 2) return false;
    auto digit = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int hi = digit(hex[i]), lo = digit(hex[i + 1]);
        if (hi < 0 || lo < 0) {
            // Drops the bytes decoded so far, so a failure always leaves *out empty.
            out->clear();
            return false;
        }
        out->push_back(static_cast<char>(hi * 16 + lo));
    }
    return true;
}

// Encodes bytes, not characters, so a name that is not UTF-8 survives unchanged once decoded. A
// space becomes %20, not a plus sign.
std::string UrlEncode(std::string_view bytes) {
    static constexpr char DIGITS[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : bytes) {
        const uint8_t c = static_cast<uint8_t>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
            c == '.' || c == '~') {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(DIGITS[c >> 4]);
            out.push_back(DIGITS[c & 15]);
        }
    }
    return out;
}

// DisplayText runs first so that EscapeHtml gets valid UTF-8 and its entities are the last thing
// written. The bdi element keeps a right-to-left name from reordering the text around it.
Html& Html::Name(std::string_view bytes) {
    m_out.append("<bdi class=\"name\">");
    m_out.append(EscapeHtml(DisplayText(bytes)));
    m_out.append("</bdi>");
    return *this;
}

}  // namespace qvr::web
