// Per-user data protection: secretbox under a key kept in a 0600 file (see the
// header for the stored form and how the key file is made).
#include "platform/data_protection.h"
#include "platform/descriptor.h"

#include <sodium.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qvr::platform {
namespace {

constexpr size_t KEY_BYTES = crypto_secretbox_KEYBYTES;
constexpr size_t NONCE_BYTES = crypto_secretbox_NONCEBYTES;
constexpr size_t TAG_BYTES = crypto_secretbox_MACBYTES;
constexpr int BASE64_VARIANT = sodium_base64_VARIANT_ORIGINAL;

bool SodiumReady() {
    static const int started = sodium_init();  // 0 first start, 1 already started
    return started >= 0;
}

// Key bytes that are wiped when they go out of scope.
struct KeyBuffer {
    unsigned char bytes[KEY_BYTES];
    KeyBuffer() = default;
    KeyBuffer(const KeyBuffer&) = delete;
    KeyBuffer& operator=(const KeyBuffer&) = delete;
    ~KeyBuffer() { sodium_memzero(bytes, sizeof bytes); }
};

bool ReadAll(int fd, unsigned char* buf, size_t n) {
    size_t got = 0;
    while (got < n) {
        ssize_t r = ::read(fd, buf + got, n - got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        got += static_cast<size_t>(r);
    }
    return true;
}

bool WriteAll(int fd, const unsigned char* buf, size_t n) {
    size_t put = 0;
    while (put < n) {
        ssize_t r = ::write(fd, buf + put, n - put);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        put += static_cast<size_t>(r);
    }
    return true;
}

enum class KeyLoad { Ok, Missing, WrongSize, Unreadable };

KeyLoad LoadKey(const std::string& path, KeyBuffer& key) {
    FileDescriptor f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (f.Get() < 0) return errno == ENOENT ? KeyLoad::Missing : KeyLoad::Unreadable;
    struct stat st {};
    if (::fstat(f.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return KeyLoad::Unreadable;
    if (st.st_size != static_cast<off_t>(KEY_BYTES)) return KeyLoad::WrongSize;
    if (!ReadAll(f.Get(), key.bytes, KEY_BYTES)) return KeyLoad::Unreadable;
    return KeyLoad::Ok;
}

// Writes a fresh random key to a new 0600 file beside path and returns that
// file's name in *tmpOut (empty on failure).
bool WriteFreshKeyFile(const std::string& path, KeyBuffer& key, std::string* tmpOut) {
    tmpOut->clear();
    std::vector<char> name(path.begin(), path.end());
    const char suffix[] = ".XXXXXX";
    name.insert(name.end(), suffix, suffix + sizeof suffix);  // keeps the terminator
    // mkstemp creates the file exclusively with mode 0600, so it is never readable
    // by anyone else, whatever the umask.
    FileDescriptor f(::mkstemp(name.data()));
    if (f.Get() < 0) return false;
    std::string tmp(name.data());
    randombytes_buf(key.bytes, KEY_BYTES);
    bool ok = ::fchmod(f.Get(), S_IRUSR | S_IWUSR) == 0 && WriteAll(f.Get(), key.bytes, KEY_BYTES) &&
              ::fsync(f.Get()) == 0;
    if (!ok) {
        ::unlink(tmp.c_str());
        return false;
    }
    *tmpOut = std::move(tmp);
    return true;
}

// The key of path, made when the file is missing (or is not a key at all).
int GetOrCreateKey(const std::string& path, KeyBuffer& key) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        KeyLoad load = LoadKey(path, key);
        if (load == KeyLoad::Ok) return PROTECT_OK;
        if (load == KeyLoad::Unreadable) return PROTECT_NO_KEY;
        std::string tmp;
        if (!WriteFreshKeyFile(path, key, &tmp)) return PROTECT_NO_KEY;
        int placed;
        if (load == KeyLoad::Missing) {
            // link() refuses to replace: when another creator got there first we
            // drop ours and read theirs on the next round.
            placed = ::link(tmp.c_str(), path.c_str());
            if (placed != 0 && errno != EEXIST) {
                // A file system without hard links: fall back to an exclusive create.
                ::unlink(tmp.c_str());
                FileDescriptor f(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR));
                if (f.Get() < 0) {
                    if (errno == EEXIST) continue;
                    return PROTECT_NO_KEY;
                }
                if (!WriteAll(f.Get(), key.bytes, KEY_BYTES) || ::fsync(f.Get()) != 0) {
                    ::unlink(path.c_str());
                    return PROTECT_NO_KEY;
                }
                return PROTECT_OK;
            }
            ::unlink(tmp.c_str());
        } else {
            // Wrong size: it can decrypt nothing, so a fresh key replaces it.
            placed = ::rename(tmp.c_str(), path.c_str());
            if (placed != 0) {
                ::unlink(tmp.c_str());
                return PROTECT_NO_KEY;
            }
        }
        if (placed == 0) return PROTECT_OK;
    }
    return PROTECT_NO_KEY;
}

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

int ProtectText(const std::string& keyFilePath, std::string_view plain, std::string* storedOut) {
    storedOut->clear();
    if (!SodiumReady()) return PROTECT_NO_CRYPTO;
    KeyBuffer key;
    int rc = GetOrCreateKey(keyFilePath, key);
    if (rc != PROTECT_OK) return rc;

    std::vector<unsigned char> box(NONCE_BYTES + TAG_BYTES + plain.size());
    randombytes_buf(box.data(), NONCE_BYTES);
    crypto_secretbox_easy(box.data() + NONCE_BYTES, reinterpret_cast<const unsigned char*>(plain.data()),
                          plain.size(), box.data(), key.bytes);

    std::string text(sodium_base64_encoded_len(box.size(), BASE64_VARIANT), '\0');
    sodium_bin2base64(text.data(), text.size(), box.data(), box.size(), BASE64_VARIANT);
    text.resize(text.size() - 1);  // the encoder's terminator
    *storedOut = std::move(text);
    return PROTECT_OK;
}

int UnprotectText(const std::string& keyFilePath, std::string_view stored, std::string* plainOut) {
    plainOut->clear();
    if (!SodiumReady()) return PROTECT_NO_CRYPTO;
    std::vector<unsigned char> box;
    if (!DecodeBase64(stored, &box) || box.size() < NONCE_BYTES + TAG_BYTES) return PROTECT_MALFORMED;
    KeyBuffer key;
    if (LoadKey(keyFilePath, key) != KeyLoad::Ok) return PROTECT_NO_KEY;

    const size_t plainLen = box.size() - NONCE_BYTES - TAG_BYTES;
    std::vector<unsigned char> plain(plainLen + 1);
    if (crypto_secretbox_open_easy(plain.data(), box.data() + NONCE_BYTES, box.size() - NONCE_BYTES,
                                   box.data(), key.bytes) != 0)
        return PROTECT_NOT_OURS;
    plainOut->assign(reinterpret_cast<const char*>(plain.data()), plainLen);
    sodium_memzero(plain.data(), plain.size());
    return PROTECT_OK;
}

bool LooksProtected(std::string_view stored) {
    std::vector<unsigned char> box;
    return DecodeBase64(stored, &box) && box.size() >= NONCE_BYTES + TAG_BYTES;
}

bool MadeOnOtherSystem(std::string_view stored) {
    // A DPAPI blob: version 1, then the provider's GUID
    // {df9d8cd0-1501-11d1-8c7a-00c04fc297eb} in its stored byte order, or in
    // its place the 16 bytes wine writes there.
    static constexpr unsigned char VERSION[] = {0x01, 0x00, 0x00, 0x00};
    static constexpr unsigned char PROVIDERS[][16] = {
        {0xd0, 0x8c, 0x9d, 0xdf, 0x01, 0x15, 0xd1, 0x11, 0x8c, 0x7a, 0x00, 0xc0, 0x4f, 0xc2, 0x97, 0xeb},
        {'W', 'i', 'n', 'e', ' ', 'C', 'r', 'y', 'p', 't', '3', '2', ' ', 'o', 'k', 0x00},
    };
    std::vector<unsigned char> blob;
    if (!DecodeBase64(stored, &blob) || blob.size() < NONCE_BYTES + TAG_BYTES) return false;
    if (!std::equal(std::begin(VERSION), std::end(VERSION), blob.begin())) return false;
    for (const auto& provider : PROVIDERS)
        if (std::equal(std::begin(provider), std::end(provider), blob.begin() + sizeof VERSION)) return true;
    return false;
}

bool ProtectsForTheMachine(const std::string&) { return false; }

void WipeText(std::string* text) {
    if (!text->empty()) sodium_memzero(text->data(), text->size());
    text->clear();
}

}  // namespace qvr::platform
