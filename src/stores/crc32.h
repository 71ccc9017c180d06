// The standard CRC-32 (reflected polynomial 0xEDB88320, initial value all ones,
// final complement), used by the client-link frames and the game-data files.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qvr {

// CRC-32 of n bytes. Runs at memory speed (libdeflate's folding implementation).
uint32_t Crc32(const void* data, size_t n);

// Continues a CRC over more bytes: Crc32Update(Crc32(a), b) == Crc32(a + b).
uint32_t Crc32Update(uint32_t crc, const void* data, size_t n);

// The plain byte-at-a-time table walk (its table is built on first use); the
// reference the fast path is tested against.
uint32_t Crc32Table(const void* data, size_t n);

}  // namespace qvr
