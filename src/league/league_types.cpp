// Change ids and the status text.
#include "league/league_types.h"

#include <sodium.h>

namespace qvr::league {

ChangeId NewChangeId() {
    ChangeId id;
    // libsodium's generator needs no initialisation to draw random bytes.
    randombytes_buf(id.data(), id.size());
    // The form of a random (version 4) UUID, as the database shows uuid values.
    id[6] = static_cast<uint8_t>((id[6] & 0x0F) | 0x40);
    id[8] = static_cast<uint8_t>((id[8] & 0x3F) | 0x80);
    return id;
}

std::string LeagueStatus::Text() const {
    if (connected) return "League: connected";
    return "League: unreachable, " + std::to_string(queued) + (queued == 1 ? " change queued" : " changes queued");
}

}  // namespace qvr::league
