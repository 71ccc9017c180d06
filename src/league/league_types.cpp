// Change ids and the status text.
#include "league/league_types.h"

#include <sodium.h>

namespace qvr::league {

ChangeId NewChangeId() {
    // The 16 bytes come from the random generator first and the fixed bits go in afterwards; the
    // other order would let the random draw overwrite them. 122 random bits remain.
    ChangeId id;
    // libsodium's generator needs no initialisation to draw random bytes.
    randombytes_buf(id.data(), id.size());
    // The form of a random (version 4) UUID, as the database shows uuid values.
    id[6] = static_cast<uint8_t>((id[6] & 0x0F) | 0x40);
    // Forces the top two bits to 10 and leaves the low six random: 0xFF becomes 0xBF, 0x05 becomes
    // 0x85.
    id[8] = static_cast<uint8_t>((id[8] & 0x3F) | 0x80);
    return id;
}

// A League actor's name comes back as it stands, without this server's name, because the change
// was not made here. Unknown, and a value outside the enum, fall through to the last return.
std::string LeagueActorText(const BanActor& actor, std::string_view server) {
    const std::string on = " on " + std::string(server);
    switch (actor.kind) {
        case BanActorKind::Window: return "the window" + on;
        case BanActorKind::Stdin: return "standard input" + on;
        case BanActorKind::SocketUser: return actor.name + " through the control socket" + on;
        case BanActorKind::Enforcement: return "enforcement" + on;
        case BanActorKind::League: return actor.name.empty() ? "unknown" : actor.name;
        case BanActorKind::Unknown: break;
    }
    return "unknown";
}

std::string LeagueStatus::Text() const {
    if (connected) return "League: connected";
    // Just the count 1 takes the singular, so an empty queue reads "0 changes queued".
    return "League: unreachable, " + std::to_string(queued) + (queued == 1 ? " change queued" : " changes queued");
}

std::string LeagueStatus::TextWithReason() const {
    // The connected test comes first because lastError may still hold the text of an earlier
    // failure after a reconnect.
    if (connected || lastError.empty()) return Text();
    return Text() + " (" + lastError + ")";
}

std::string LeagueStatus::ClockText() const {
    // The limit itself still counts as in step: 60 or -60 gives an empty text, 61 or -61 a
    // warning.
    if (!clockKnown || (clockAheadSeconds <= LEAGUE_CLOCK_SKEW_SECONDS && clockAheadSeconds >= -LEAGUE_CLOCK_SKEW_SECONDS))
        return {};
    const bool ahead = clockAheadSeconds > 0;
    // The sign goes into the words and the number is shown positive: -90 reads "90 s behind", with
    // bans ending late. Ban ends are absolute times, so a clock that runs ahead reaches them
    // early.
    return "League: this scanner's clock is " + std::to_string(ahead ? clockAheadSeconds : -clockAheadSeconds) +
           " s " + (ahead ? "ahead of" : "behind") + " the league database's; bans from the league end that much " +
           (ahead ? "early" : "late") + " here";
}

// Walks the text one sequence at a time, copying a good one whole and replacing one bad byte by
// one '?', so the result has as many bytes as the input and the reserve is enough.
std::string ValidUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<uint8_t>(text[i]);
        // The lead byte gives the length; 0 marks a byte that cannot start a character, such as a
        // stray continuation byte (0x80 to 0xBF).
        size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
        // The length is tested here, before the loop below reads the continuation bytes, so a
        // sequence cut off by the end of the text is not read past it. 0xC0 and 0xC1 could only
        // start overlong forms, and bytes above 0xF4 lie past U+10FFFF.
        bool ok = len > 0 && i + len <= text.size() && b != 0xC0 && b != 0xC1 && b <= 0xF4;
        for (size_t k = 1; ok && k < len; ++k) ok = (static_cast<uint8_t>(text[i + k]) & 0xC0) == 0x80;
        if (ok && len == 3) {
            const auto b1 = static_cast<uint8_t>(text[i + 1]);
            ok = !(b == 0xE0 && b1 < 0xA0) && !(b == 0xED && b1 >= 0xA0);  // overlong, surrogates
        }
        if (ok && len == 4) {
            const auto b1 = static_cast<uint8_t>(text[i + 1]);
            ok = !(b == 0xF0 && b1 < 0x90) && !(b == 0xF4 && b1 >= 0x90);  // overlong, past U+10FFFF
        }
        if (ok && b == 0) ok = false;  // a text parameter ends at a zero byte
        if (ok) {
            out.append(text.substr(i, len));
            i += len;
        } else {
            // Steps over one byte only, so a good character right after a broken lead byte
            // survives: C3 41 becomes "?A".
            out += '?';
            ++i;
        }
    }
    return out;
}

std::string CutUtf8(std::string_view text, size_t max) {
    std::string out = ValidUtf8(text);
    if (out.size() <= max) return out;
    // out is longer than max here, so out[end] exists. Stepping back over continuation bytes drops
    // a character that straddles the limit: 61 C3 A9 cut to 2 starts at A9, steps back to C3 and
    // keeps just 61.
    size_t end = max;
    while (end > 0 && (static_cast<uint8_t>(out[end]) & 0xC0) == 0x80) --end;
    out.resize(end);
    return out;
}

}  // namespace qvr::league
