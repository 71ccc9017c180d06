// Per-user protection of small secrets kept in the settings file (the
// remembered remote-console password): libsodium secretbox under a random
// per-user key held in a file readable by its owner only.
//
// DESIGN: the stored text is Base64 (standard alphabet, padded) of
//     nonce (24 bytes, random for every text) || secretbox box (16-byte tag, then the text)
// The key file holds exactly 32 raw key bytes, mode 0600. It is written under a
// temporary name that is created with mode 0600 and then hard-linked into place,
// so it is never visible half-written or with a wider mode, and a process or
// thread racing to create it never replaces a key already in use: the loser reads
// the winner's key. A key file of the wrong size can decrypt nothing and is
// replaced. Reading (UnprotectText) never creates or changes the key file. The
// functions keep no state besides libsodium's one-time start and are safe to call
// from any thread.
#pragma once

#include <string>
#include <string_view>

namespace qvr::platform {

inline constexpr int PROTECT_OK = 0;
inline constexpr int PROTECT_MALFORMED = -1;  // not Base64, or too short for nonce and tag
inline constexpr int PROTECT_NO_KEY = -2;     // key file missing, unreadable, or cannot be made
inline constexpr int PROTECT_NOT_OURS = -3;   // tampered, or protected under another key
inline constexpr int PROTECT_NO_CRYPTO = -4;  // libsodium failed to start

// The key file's name; it sits beside the settings file.
inline constexpr const char* KEY_FILE_NAME = "QVRScanner.key";

// Protects plain under the key in keyFilePath, creating that key file (mode 0600)
// when it does not exist; its folder must exist. On success *storedOut is the
// Base64 stored text and the result is PROTECT_OK; otherwise *storedOut is
// cleared and the result is PROTECT_NO_KEY or PROTECT_NO_CRYPTO.
[[nodiscard]] int ProtectText(const std::string& keyFilePath, std::string_view plain,
                              std::string* storedOut);

// Recovers the text protected by ProtectText under the same key file. Results:
// PROTECT_OK with *plainOut set; PROTECT_MALFORMED when stored is not a protected
// text at all; PROTECT_NO_KEY when the key file is missing or unusable;
// PROTECT_NOT_OURS when the text was altered or protected under another key;
// PROTECT_NO_CRYPTO. *plainOut is cleared on every failure.
[[nodiscard]] int UnprotectText(const std::string& keyFilePath, std::string_view stored,
                                std::string* plainOut);

// True when stored has the shape of a protected text (Base64 of at least a nonce
// and a tag), whatever key it was made with. Needs no key file.
bool LooksProtected(std::string_view stored);

// True when stored has the shape of a protected text the other system makes
// (the Windows build's DPAPI blob here; on Windows, the Linux build's nonce
// and box): it can never be unprotected here and is no secret of its own.
bool MadeOnOtherSystem(std::string_view stored);

// True when the texts protected beside keyFilePath are protected for the
// whole machine rather than for the user: on Windows, a service's settings
// (under the machine's program data), which an administrator sets and the
// service's own account reads, and which the folder's rights keep to those
// two. Never on Linux, where the key file's mode does that.
bool ProtectsForTheMachine(const std::string& keyFilePath);

// Overwrites the bytes of *text with zeros and empties it (for buffers that held
// a secret).
void WipeText(std::string* text);

}  // namespace qvr::platform
