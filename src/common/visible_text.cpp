// Control bytes shown as escapes (see visible_text.h).
#include "common/visible_text.h"

#include <cstddef>
#include <cstdint>

namespace qvr {

namespace {

constexpr char VISIBLE_HEX_DIGITS[] = "0123456789abcdef";

void AppendVisibleByteEscape(std::string& out, unsigned char c) {
    out += "\\x";
    out += VISIBLE_HEX_DIGITS[c >> 4];
    out += VISIBLE_HEX_DIGITS[c & 0xf];
}

// Holds code points up to 0xff only, since two digits are written and higher bits are dropped; the
// callers pass nothing above 0x9f.
void AppendVisibleJsonEscape(std::string& out, uint32_t codePoint) {
    out += "\\u00";
    out += VISIBLE_HEX_DIGITS[(codePoint >> 4) & 0xf];
    out += VISIBLE_HEX_DIGITS[codePoint & 0xf];
}

bool IsVisibleControlByte(unsigned char c) { return c < 0x20 || c == 0x7f; }

// The length of the well-formed UTF-8 sequence at text[i] (1 to 4), with its
// code point; 0 when the bytes there are not one.
size_t VisibleUtf8SequenceAt(std::string_view text, size_t i, uint32_t* codePoint) {
    // Does no bounds check: i must be inside the text, and later bytes may be read only once the
    // length test has passed.
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[i + k]); };
    const unsigned char lead = byte(0);
    size_t length;
    uint32_t cp;
    if (lead < 0x80) {
        *codePoint = lead;
        return 1;
    } else if (lead >= 0xc2 && lead <= 0xdf) {
        // Leads 0xc0 and 0xc1 are refused because they could only begin overlong forms, so the
        // range test at the end has no case for length 2.
        length = 2;
        cp = lead & 0x1f;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        cp = lead & 0x0f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        cp = lead & 0x07;
    } else {
        // Continuation bytes (0x80 to 0xbf) land here too, as they cannot start a sequence.
        return 0;
    }
    if (text.size() - i < length) return 0;
    for (size_t k = 1; k < length; ++k) {
        if ((byte(k) & 0xc0) != 0x80) return 0;
        // Each continuation byte adds six bits: 0xc2 0x9b starts as 2, becomes 0x80 after the
        // shift, and ends as 0x9b.
        cp = (cp << 6) | (byte(k) & 0x3f);
    }
    // Overlong forms, surrogates and values beyond U+10FFFF are no UTF-8.
    if ((length == 3 && cp < 0x800) || (length == 4 && (cp < 0x10000 || cp > 0x10ffff)) ||
        (cp >= 0xd800 && cp <= 0xdfff))
        return 0;
    *codePoint = cp;
    return length;
}

// TerminalText and TerminalJson: walks the text by UTF-8 sequences; a control
// character is written by `control`, a byte outside UTF-8 as \xNN.
template <typename ControlWriter>
std::string VisibleForTerminal(std::string_view text, ControlWriter control) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        uint32_t cp = 0;
        const size_t length = VisibleUtf8SequenceAt(text, i, &cp);
        if (length == 0) {
            AppendVisibleByteEscape(out, static_cast<unsigned char>(text[i]));
            // Only one byte is skipped, so a good character after a broken lead survives: 0xe2
            // followed by 'A' gives \xe2 and then A.
            ++i;
            continue;
        }
        // The test is on the code point, not the bytes, because 0x80 to 0x9f are also ordinary
        // continuation bytes inside printable characters.
        if (cp < 0x20 || (cp >= 0x7f && cp <= 0x9f))
            control(out, text.substr(i, length), cp);
        else
            out.append(text, i, length);
        i += length;
    }
    return out;
}

}  // namespace

std::string EscapeControlBytes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (IsVisibleControlByte(b))
            AppendVisibleByteEscape(out, b);
        else
            out += c;
    }
    return out;
}

// Works byte by byte, so the C1 controls pass through here; TerminalJson is the one that escapes
// them.
std::string EscapeControlBytesInJson(std::string_view json) {
    std::string out;
    out.reserve(json.size());
    for (char c : json) {
        const auto b = static_cast<unsigned char>(c);
        if (IsVisibleControlByte(b))
            AppendVisibleJsonEscape(out, b);
        else
            out += c;
    }
    return out;
}

std::string TerminalText(std::string_view text) {
    return VisibleForTerminal(text, [](std::string& out, std::string_view bytes, uint32_t) {
        // Escapes the encoded bytes rather than the code point, so U+009B comes out as \xc2\x9b.
        for (char c : bytes) AppendVisibleByteEscape(out, static_cast<unsigned char>(c));
    });
}

std::string TerminalJson(std::string_view json) {
    return VisibleForTerminal(
        json, [](std::string& out, std::string_view, uint32_t cp) { AppendVisibleJsonEscape(out, cp); });
}

}  // namespace qvr
