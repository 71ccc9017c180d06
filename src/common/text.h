// Fixed-capacity, zero-terminated byte texts. Longer input is cut to the
// capacity; nothing here ever writes past the array it is given.
#pragma once

#include <climits>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace qvr {

// Copies src into dst (capacity cap bytes including the terminator), cutting
// it to cap - 1 bytes. Returns the number of bytes copied. cap 0 writes nothing.
inline size_t CopyText(char* dst, size_t cap, std::string_view src) {
    if (cap == 0) return 0;
    size_t n = src.size() < cap - 1 ? src.size() : cap - 1;
    if (n) std::memcpy(dst, src.data(), n);
    dst[n] = '\0';
    return n;
}

// Length of a zero-terminated text held in an array of cap bytes; stops at cap
// when the array holds no terminator.
inline size_t TextLength(const char* s, size_t cap) {
    const void* z = std::memchr(s, '\0', cap);
    return z ? static_cast<size_t>(static_cast<const char*>(z) - s) : cap;
}

// A text of at most N characters, always terminated.
template <size_t N>
struct FixedText {
    char data[N + 1] = {};

    FixedText() = default;
    FixedText(std::string_view s) { Set(s); }  // NOLINT: implicit by design
    size_t Set(std::string_view s) { return CopyText(data, sizeof data, s); }
    void Clear() { data[0] = '\0'; }
    const char* c_str() const { return data; }
    std::string_view view() const { return {data, TextLength(data, sizeof data)}; }
    std::string str() const { return std::string(view()); }
    bool empty() const { return data[0] == '\0'; }
    size_t size() const { return TextLength(data, sizeof data); }
    static constexpr size_t capacity() { return N; }
    bool operator==(std::string_view s) const { return view() == s; }
    FixedText& operator=(std::string_view s) { Set(s); return *this; }
};

// An ASCII capital as its small letter; every other byte unchanged.
inline char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Case-insensitive ASCII comparisons.
bool EqualsNoCase(std::string_view a, std::string_view b);
bool ContainsNoCase(std::string_view text, std::string_view part);
std::string ToLowerAscii(std::string_view s);

// Parses a decimal whole number the way the C library's atoi does: leading
// blanks, an optional sign, then digits up to the first non-digit; no digits
// read as 0. Values beyond the 32-bit range saturate instead of overflowing.
inline int ParseIntLikeAtoi(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r' || s[i] == '\v' || s[i] == '\f')) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) { negative = s[i] == '-'; ++i; }
    long long value = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        value = value * 10 + (s[i] - '0');
        if (value > static_cast<long long>(INT_MAX) + 1) { value = static_cast<long long>(INT_MAX) + 1; }
    }
    if (negative) value = -value;
    // The digits stop at INT_MAX + 1, so only the positive side can overflow.
    if (value > INT_MAX) return INT_MAX;
    return static_cast<int>(value);
}

}  // namespace qvr
