// The session cipher of the client link (see cipher.h for the schedule).
#include "clientlink/cipher.h"

#include <bit>
#include <cstring>

#include "common/bytes.h"

namespace qvr {

namespace {

// Enciphers and deciphers link payloads in place by XOR with words drawn from the session key.
// SetKey works out one 64-bit mask per block position and Decipher applies them, while
// DecipherReference derives the same words anew for each block. W reads forward from the key's
// start and V backward from its end; for q from 0 to 252 both stay within the 256 bytes.
uint32_t W(const SessionKey& k, uint32_t q) { return ReadU32(k.data() + q); }
uint32_t V(const SessionKey& k, uint32_t q) { return ReadU32(k.data() + 252 - q); }

// Gives w0 in the low half and w1 in the high half on either byte order, matching the masks;
// memcpy allows an unaligned p.
uint64_t Load64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    return v;
}
void Store64(uint8_t* p, uint64_t v) {
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    std::memcpy(p, &v, 8);
}

constexpr uint64_t INVERT_W0 = 0xFFFFFFFFull;

}  // namespace

void SessionCipher::SetKey(const SessionKey& key) {
    for (uint32_t k = 0; k < CIPHER_MODULUS; ++k) {
        // k = 0 gives 1, 125 gives 251, 126 wraps to 0 and 127 gives 2, so the 253 steps visit
        // each position once.
        uint32_t p = (2 * k + 1) % CIPHER_MODULUS;
        uint32_t p1 = (p + 1) % CIPHER_MODULUS, p2 = (p + 2) % CIPHER_MODULUS;
        uint32_t f = W(key, p) ^ W(key, p1) ^ W(key, p2);
        uint32_t r = V(key, p) ^ V(key, p1) ^ V(key, p2);
        m_masks[k] = static_cast<uint64_t>(f) | static_cast<uint64_t>(r) << 32;
    }
}

int Decipher(SessionCipher& cipher, uint8_t* payload, size_t length) {
    if (length % CIPHER_BLOCK != 0) return CIPHER_ERR_LENGTH;
    const size_t n = length / CIPHER_BLOCK;
    if (n == 0) return 0;
    const uint64_t* masks = cipher.m_masks.data();
    size_t k = 0;
    while (k < n) {
        // Runs of up to 253 blocks share the table from its start.
        size_t run = n - k < CIPHER_MODULUS ? n - k : CIPHER_MODULUS;
        uint8_t* base = payload + k * CIPHER_BLOCK;
        for (size_t i = 0; i < run; ++i) Store64(base + i * 8, Load64(base + i * 8) ^ masks[i]);
        k += run;
    }
    // XOR order does not matter, so inverting w0 after the mask equals inverting it before. A lone
    // block is both first and last, and a second inversion would undo this one, hence the test
    // below.
    Store64(payload, Load64(payload) ^ INVERT_W0);
    if (n > 1) {
        uint8_t* last = payload + (n - 1) * CIPHER_BLOCK;
        Store64(last, Load64(last) ^ INVERT_W0);
    }
    return 0;
}

int DecipherReference(const SessionKey& key, uint8_t* payload, size_t length) {
    uint32_t position = 0;
    if (length % CIPHER_BLOCK != 0) return CIPHER_ERR_LENGTH;
    const size_t n = length / CIPHER_BLOCK;
    for (size_t k = 0; k < n; ++k) {
        // position is p + 1 after each turn, so p runs 1, 3, 5 and so on, as in SetKey.
        uint32_t p = (position + 1) % CIPHER_MODULUS;
        position = p + 1;
        uint32_t f = W(key, p) ^ W(key, (p + 1) % CIPHER_MODULUS) ^ W(key, (p + 2) % CIPHER_MODULUS);
        uint32_t r = V(key, p) ^ V(key, (p + 1) % CIPHER_MODULUS) ^ V(key, (p + 2) % CIPHER_MODULUS);
        uint8_t* b = payload + k * CIPHER_BLOCK;
        uint32_t w0 = ReadU32(b);
        uint32_t w1 = ReadU32(b + 4);
        if (k == 0 || k == n - 1) w0 = ~w0;
        w0 ^= f;
        w1 ^= r;
        WriteU32(b, w0);
        WriteU32(b + 4, w1);
    }
    return 0;
}

}  // namespace qvr
