// Per-user data protection on Windows: the system's own (DPAPI,
// CryptProtectData), which ties a text to the user account that made it. The
// Windows build's counterpart of data_protection.cpp.
//
// DESIGN: the stored text is Base64 (standard alphabet, padded, as on Linux)
// of the DPAPI blob. There is no key file: keyFilePath is taken and ignored,
// so callers are the same on both systems. A text carried over from Linux is
// no DPAPI blob, so the system refuses it and it is reported PROTECT_NOT_OURS,
// never returned as the secret. LooksProtected answers by the shape both
// systems share (Base64 of at least 40 bytes), so a text from the other
// system is never taken for clear text either.
#include "platform/data_protection.h"

#include <windows.h>
#include <dpapi.h>
#include <sodium.h>

#include <vector>

namespace qvr::platform {
namespace {

constexpr int BASE64_VARIANT = sodium_base64_VARIANT_ORIGINAL;
// The shortest text either system makes: a Linux nonce and tag, 24 + 16 bytes.
constexpr size_t SHORTEST_PROTECTED = 40;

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

}  // namespace

int ProtectText(const std::string&, std::string_view plain, std::string* storedOut) {
    storedOut->clear();
    if (plain.size() > 0xFFFFFFu) return PROTECT_NO_CRYPTO;
    DATA_BLOB in{static_cast<DWORD>(plain.size()),
                 reinterpret_cast<BYTE*>(const_cast<char*>(plain.data()))};
    LocalBlob out;
    // No prompt ever: a service has nobody to answer it.
    if (!::CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out.blob))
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

void WipeText(std::string* text) {
    if (!text->empty()) ::SecureZeroMemory(text->data(), text->size());
    text->clear();
}

}  // namespace qvr::platform
