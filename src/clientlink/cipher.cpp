// The session cipher of the client link (see cipher.h for the schedule).
#include "clientlink/cipher.h"

#include <bit>
#include <cstring>

namespace qvr {

namespace {

uint32_t Word(const SessionKey& k, uint32_t q) {
    return static_cast<uint32_t>(k[q]) | static_cast<uint32_t>(k[q + 1]) << 8 | static_cast<uint32_t>(k[q + 2]) << 16 |
           static_cast<uint32_t>(k[q + 3]) << 24;
}
uint32_t W(const SessionKey& k, uint32_t q) { return Word(k, q); }
uint32_t V(const SessionKey& k, uint32_t q) { return Word(k, 252 - q); }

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
    m_key = key;
    for (uint32_t k = 0; k < CIPHER_MODULUS; ++k) {
        uint32_t p = (2 * k + 1) % CIPHER_MODULUS;
        uint32_t p1 = (p + 1) % CIPHER_MODULUS, p2 = (p + 2) % CIPHER_MODULUS;
        uint32_t f = W(key, p) ^ W(key, p1) ^ W(key, p2);
        uint32_t r = V(key, p) ^ V(key, p1) ^ V(key, p2);
        m_masks[k] = static_cast<uint64_t>(f) | static_cast<uint64_t>(r) << 32;
    }
    m_position = 0;
}

int Decipher(SessionCipher& cipher, uint8_t* payload, size_t length) {
    cipher.m_position = 0;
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
    Store64(payload, Load64(payload) ^ INVERT_W0);
    if (n > 1) {
        uint8_t* last = payload + (n - 1) * CIPHER_BLOCK;
        Store64(last, Load64(last) ^ INVERT_W0);
    }
    // The counter ends where the step-by-step schedule leaves it.
    cipher.m_position = static_cast<uint32_t>((2 * (n - 1) + 1) % CIPHER_MODULUS + 1);
    return 0;
}

int DecipherReference(const SessionKey& key, uint8_t* payload, size_t length) {
    uint32_t position = 0;
    if (length % CIPHER_BLOCK != 0) return CIPHER_ERR_LENGTH;
    const size_t n = length / CIPHER_BLOCK;
    for (size_t k = 0; k < n; ++k) {
        uint32_t p = (position + 1) % CIPHER_MODULUS;
        position = p + 1;
        uint32_t f = W(key, p) ^ W(key, (p + 1) % CIPHER_MODULUS) ^ W(key, (p + 2) % CIPHER_MODULUS);
        uint32_t r = V(key, p) ^ V(key, (p + 1) % CIPHER_MODULUS) ^ V(key, (p + 2) % CIPHER_MODULUS);
        uint8_t* b = payload + k * CIPHER_BLOCK;
        uint32_t w0, w1;
        w0 = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
             static_cast<uint32_t>(b[3]) << 24;
        w1 = static_cast<uint32_t>(b[4]) | static_cast<uint32_t>(b[5]) << 8 | static_cast<uint32_t>(b[6]) << 16 |
             static_cast<uint32_t>(b[7]) << 24;
        if (k == 0 || k == n - 1) w0 = ~w0;
        w0 ^= f;
        w1 ^= r;
        for (int i = 0; i < 4; ++i) {
            b[i] = static_cast<uint8_t>(w0 >> (8 * i));
            b[4 + i] = static_cast<uint8_t>(w1 >> (8 * i));
        }
    }
    return 0;
}

}  // namespace qvr
