// Per-user data protection on Windows: the system's own (DPAPI,
// CryptProtectData), which ties a text to the user account that made it. The
// Windows build's counterpart of data_protection.cpp.
//
// DESIGN: the stored text is Base64 (standard alphabet, padded, as on Linux)
// of the DPAPI blob. There is no key file: keyFilePath only tells whose the
// settings are (a service's under the machine's program data are protected
// for the machine, see ProtectsForTheMachine; a user's for that user), so callers are
// the same on both systems. A text carried over from Linux is
// no DPAPI blob, so the system refuses it and it is reported PROTECT_NOT_OURS,
// never returned as the secret. LooksProtected answers by the shape both
// systems share (Base64 of at least 40 bytes), so a text from the other
// system is never taken for clear text either; MadeOnOtherSystem tells it by
// its lack of the DPAPI header.
#include "platform/data_protection.h"

#include <windows.h>
#include <dpapi.h>
#include <sodium.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <vector>

namespace qvr::platform {
namespace {

constexpr int BASE64_VARIANT = sodium_base64_VARIANT_ORIGINAL;
// The shortest text either system makes: a Linux nonce and tag, 24 + 16 bytes.
constexpr size_t SHORTEST_PROTECTED = 40;
// Every DPAPI blob begins so: version 1, then the provider's GUID
// {df9d8cd0-1501-11d1-8c7a-00c04fc297eb} in its stored byte order, or in its
// place the 16 bytes wine writes there.
constexpr unsigned char DPAPI_VERSION[] = {0x01, 0x00, 0x00, 0x00};
constexpr unsigned char DPAPI_PROVIDERS[][16] = {
    {0xd0, 0x8c, 0x9d, 0xdf, 0x01, 0x15, 0xd1, 0x11, 0x8c, 0x7a, 0x00, 0xc0, 0x4f, 0xc2, 0x97, 0xeb},
    {'W', 'i', 'n', 'e', ' ', 'C', 'r', 'y', 'p', 't', '3', '2', ' ', 'o', 'k', 0x00},
};

bool HasDpapiHeader(const std::vector<unsigned char>& blob) {
    if (blob.size() < sizeof DPAPI_VERSION + 16) return false;
    if (!std::equal(std::begin(DPAPI_VERSION), std::end(DPAPI_VERSION), blob.begin())) return false;
    for (const auto& provider : DPAPI_PROVIDERS)
        if (std::equal(std::begin(provider), std::end(provider), blob.begin() + sizeof DPAPI_VERSION)) return true;
    return false;
}

// Memory the system allocated for a DPAPI result; wiped and freed on every path.
struct LocalBlob {
    DATA_BLOB blob{0, nullptr};
    LocalBlob() = default;
    LocalBlob(const LocalBlob&) = delete;
    LocalBlob& operator=(const LocalBlob&) = delete;
    ~LocalBlob() {
        if (blob.pbData) {
            ::SecureZeroMemory(blob.pbData, blob.cbData);
            ::LocalFree(blob.pbData);
        }
    }
};

// Decodes the whole of stored as standard Base64; false when it is not.
bool DecodeBase64(std::string_view stored, std::vector<unsigned char>* out) {
    out->assign(stored.size() / 4 * 3 + 3, 0);
    size_t len = 0;
    const char* end = nullptr;
    if (sodium_base642bin(out->data(), out->size(), stored.data(), stored.size(), nullptr, &len, &end,
                          BASE64_VARIANT) != 0 ||
        end != stored.data() + stored.size()) {
        out->clear();
        return false;
    }
    out->resize(len);
    return true;
}

// Whether the settings beside keyFilePath are a service's, under the
// machine's program data (%ProgramData%\QVRScanner\NAME\...): those are
// set by an administrator and read by the service's own account, so their
// texts are protected for the machine, and the folder's rights (the
// service's account, the Administrators and the system) keep them. Any
// other folder is a user's.
}  // namespace

bool ProtectsForTheMachine(const std::string& keyFilePath) {
    const char* programData = std::getenv("ProgramData");
    if (!programData || !*programData) return false;
    auto folded = [](std::string text) {
        for (char& c : text) {
            if (c == '/') c = '\\';
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return text;
    };
    std::string base = folded(programData);
    if (base.back() != '\\') base += '\\';
    return folded(keyFilePath).rfind(base, 0) == 0;
}

int ProtectText(const std::string& keyFilePath, std::string_view plain, std::string* storedOut) {
    storedOut->clear();
    if (plain.size() > 0xFFFFFFu) return PROTECT_NO_CRYPTO;
    DATA_BLOB in{static_cast<DWORD>(plain.size()),
                 reinterpret_cast<BYTE*>(const_cast<char*>(plain.data()))};
    LocalBlob out;
    // No prompt ever: a service has nobody to answer it.
    const DWORD scope = ProtectsForTheMachine(keyFilePath) ? CRYPTPROTECT_LOCAL_MACHINE : 0;
    if (!::CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN | scope, &out.blob))
        return PROTECT_NO_KEY;
    std::string text(sodium_base64_encoded_len(out.blob.cbData, BASE64_VARIANT), '\0');
    sodium_bin2base64(text.data(), text.size(), out.blob.pbData, out.blob.cbData, BASE64_VARIANT);
    text.resize(text.size() - 1);  // the encoder's terminator
    *storedOut = std::move(text);
    return PROTECT_OK;
}

int UnprotectText(const std::string&, std::string_view stored, std::string* plainOut) {
    plainOut->clear();
    std::vector<unsigned char> box;
    if (!DecodeBase64(stored, &box) || box.size() < SHORTEST_PROTECTED) return PROTECT_MALFORMED;
    DATA_BLOB in{static_cast<DWORD>(box.size()), box.data()};
    LocalBlob out;
    // Fails for a text of another user or machine, and for an altered one.
    if (!::CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out.blob))
        return PROTECT_NOT_OURS;
    plainOut->assign(reinterpret_cast<const char*>(out.blob.pbData), out.blob.cbData);
    return PROTECT_OK;
}

bool LooksProtected(std::string_view stored) {
    std::vector<unsigned char> box;
    return DecodeBase64(stored, &box) && box.size() >= SHORTEST_PROTECTED;
}

bool MadeOnOtherSystem(std::string_view stored) {
    std::vector<unsigned char> box;
    return DecodeBase64(stored, &box) && box.size() >= SHORTEST_PROTECTED &&
           !HasDpapiHeader(box);
}

void WipeText(std::string* text) {
    if (!text->empty()) ::SecureZeroMemory(text->data(), text->size());
    text->clear();
}

}  // namespace qvr::platform
