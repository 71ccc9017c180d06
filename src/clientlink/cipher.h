// SessionCipher: the cipher with which a player-side client protects its
// reports and screenshot data. Deciphering is its own inverse, so the client
// enciphers with the same operation and key.
//
// DESIGN. Each payload is deciphered from the start of the key schedule: block
// k (8 bytes, little-endian words w0 and w1) uses key position
// p = (2k + 1) mod 253 and becomes
//     w0' = w0 ^ W(p) ^ W(p+1) ^ W(p+2)      W(q) = LE word of K[q .. q+3]
//     w1' = w1 ^ V(p) ^ V(p+1) ^ V(p+2)      V(q) = LE word of K[252-q .. 255-q]
// (positions mod 253), with w0 of the first and of the last block inverted
// first. The schedule repeats every 253 blocks, so the key words of each
// block position are computed once when the key is set and a payload costs
// one 64-bit XOR per block. A cipher belongs to one session.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace qvr {

inline constexpr size_t CIPHER_KEY_SIZE = 256;
inline constexpr size_t CIPHER_BLOCK = 8;
inline constexpr uint32_t CIPHER_MODULUS = 253;
inline constexpr int CIPHER_ERR_LENGTH = -2;  // length not a multiple of 8

using SessionKey = std::array<uint8_t, CIPHER_KEY_SIZE>;

class SessionCipher {
public:
    SessionCipher() { SetKey(SessionKey{}); }
    explicit SessionCipher(const SessionKey& key) { SetKey(key); }
    // Takes the session key and precomputes the key words of every block position.
    void SetKey(const SessionKey& key);

private:
    friend int Decipher(SessionCipher& cipher, uint8_t* payload, size_t length);
    // Key words of each block position: w0 in the low half, w1 in the high half.
    std::array<uint64_t, CIPHER_MODULUS> m_masks{};
};

// Deciphers (or enciphers) length bytes in place. Returns 0, or
// CIPHER_ERR_LENGTH when length is not a multiple of 8 (payload untouched).
int Decipher(SessionCipher& cipher, uint8_t* payload, size_t length);

// The same transformation written out step by step from the key bytes, with
// no precomputation; kept as the reference the fast path is tested against.
int DecipherReference(const SessionKey& key, uint8_t* payload, size_t length);

}  // namespace qvr
