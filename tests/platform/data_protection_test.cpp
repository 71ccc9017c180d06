// Data protection of the remembered password: round trips, the key file's
// mode and reuse, and texts that must not unprotect.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/data_protection.h"

namespace qvr::platform {
namespace {

namespace fs = std::filesystem;

class DataProtection : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "qvr-protect-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        m_dir = tmpl;
        m_key = (m_dir / KEY_FILE_NAME).string();
    }
    void TearDown() override { fs::remove_all(m_dir); }

    std::string Protect(std::string_view plain, const std::string& key) {
        std::string stored;
        EXPECT_EQ(ProtectText(key, plain, &stored), PROTECT_OK);
        return stored;
    }

    static std::string FileBytes(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    fs::path m_dir;
    std::string m_key;
};

TEST_F(DataProtection, RoundTripsAnyText) {
    const std::string texts[] = {"", "a", "hunter2", std::string(99, 'x'), std::string("nul\0inside", 10),
                                 "pässwörd \"quoted\" ;semi"};
    for (const std::string& plain : texts) {
        std::string stored = Protect(plain, m_key);
        EXPECT_TRUE(LooksProtected(stored)) << stored;
        std::string back = "junk";
        ASSERT_EQ(UnprotectText(m_key, stored, &back), PROTECT_OK) << plain;
        EXPECT_EQ(back, plain);
    }
}

TEST_F(DataProtection, StoredTextIsStandardBase64OfNonceAndBox) {
    std::string a = Protect("hunter2", m_key);
    std::string b = Protect("hunter2", m_key);
    EXPECT_NE(a, b) << "every text gets a fresh nonce";
    // 24-byte nonce + 16-byte tag + 7 bytes = 47 bytes -> 64 Base64 characters.
    EXPECT_EQ(a.size(), 64u);
    EXPECT_EQ(a.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::string::npos);
    EXPECT_EQ(a.find("hunter2"), std::string::npos);
}

TEST_F(DataProtection, KeyFileIsOwnerOnlyEvenWithPermissiveUmask) {
    mode_t old = ::umask(0);
    std::string stored = Protect("secret", m_key);
    ::umask(old);
    struct stat st {};
    ASSERT_EQ(::stat(m_key.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_size, 32);
    // No temporary key file is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dir), fs::directory_iterator()), 1);
}

TEST_F(DataProtection, KeyFileIsMadeOnceAndReused) {
    std::string first = Protect("one", m_key);
    std::string keyBytes = FileBytes(m_key);
    struct stat before {};
    ASSERT_EQ(::stat(m_key.c_str(), &before), 0);
    std::string second = Protect("two", m_key);
    struct stat after {};
    ASSERT_EQ(::stat(m_key.c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(FileBytes(m_key), keyBytes);
    std::string plain;
    ASSERT_EQ(UnprotectText(m_key, first, &plain), PROTECT_OK);
    EXPECT_EQ(plain, "one");
}

TEST_F(DataProtection, ThreadsRacingToMakeTheKeyAllUseOneKey) {
    constexpr int THREADS = 8;
    std::vector<std::string> stored(THREADS);
    std::vector<int> rc(THREADS, 1);
    std::vector<std::thread> threads;
    for (int i = 0; i < THREADS; ++i)
        threads.emplace_back([&, i] { rc[i] = ProtectText(m_key, "pw" + std::to_string(i), &stored[i]); });
    for (auto& t : threads) t.join();
    for (int i = 0; i < THREADS; ++i) {
        ASSERT_EQ(rc[i], PROTECT_OK);
        std::string plain;
        EXPECT_EQ(UnprotectText(m_key, stored[i], &plain), PROTECT_OK) << i;
        EXPECT_EQ(plain, "pw" + std::to_string(i));
    }
}

TEST_F(DataProtection, TextsThatAreNotOursFail) {
    std::string stored = Protect("hunter2", m_key);
    std::string otherKey = (m_dir / "other.key").string();
    std::string foreign = Protect("hunter2", otherKey);

    std::string flippedBox = stored;
    flippedBox[40] = flippedBox[40] == 'A' ? 'B' : 'A';
    std::string flippedNonce = stored;
    flippedNonce[0] = flippedNonce[0] == 'A' ? 'B' : 'A';
    // The shape of a text the Windows build stores (DPAPI): version 1 and the
    // provider's GUID, then the rest of the blob.
    const std::string fromWindows = "AQAAANCMnd8BFdERjHoAwE/Cl+vn7udhXvNfMOSbSC4VyudQByAeEmF7D+2n4WR3lv8CK+qO0CqCoXWTDyM3zTeUxSIIAG1rGvDAy9YlZYqsLJ+qB9E8RH4zBR7u+Vpg5WFD1sQ7ytdsAIqbCmtfyTMVSm3ihASol8UlJi5qfAe8vg==";

    struct Case { const char* what; std::string text; int rc; } cases[] = {
        {"clear text", "hunter2", PROTECT_MALFORMED},
        {"empty", "", PROTECT_MALFORMED},
        {"Base64 too short for nonce and tag", "aGVsbG8=", PROTECT_MALFORMED},
        {"cut inside a Base64 group", stored.substr(0, stored.size() - 1), PROTECT_MALFORMED},
        {"cut by whole Base64 groups", stored.substr(0, stored.size() - 4), PROTECT_NOT_OURS},
        {"trailing garbage", stored + "!", PROTECT_MALFORMED},
        {"URL-safe alphabet", "____" + stored.substr(4), PROTECT_MALFORMED},
        {"altered box", flippedBox, PROTECT_NOT_OURS},
        {"altered nonce", flippedNonce, PROTECT_NOT_OURS},
        {"another key", foreign, PROTECT_NOT_OURS},
        {"made by the Windows build", fromWindows, PROTECT_NOT_OURS},
    };
    for (const Case& c : cases) {
        std::string plain = "leftover";
        EXPECT_EQ(UnprotectText(m_key, c.text, &plain), c.rc) << c.what;
        EXPECT_TRUE(plain.empty()) << c.what;
    }
    // Only the Windows build's text is the other system's: one of another
    // key is this system's own shape.
    // "hunter2" as the Windows build stores it under wine, whose blobs name
    // wine in place of the provider's GUID.
    const std::string underWine = "AQAAAFdpbmUgQ3J5cHQzMiBvawABAAAAV2luZSBDcnlwdDMyIG9rAAAAAAACAAAAAAADZgAAqAAAABAAAABXaW5lIENyeXB0MzIgb2sAAAAAAASAAACgAAAAEAAAAA7bPse1mA/YqWo3AUN8uJsIAAAAoQ1TDHXnXPsUAAAA87u9ZqY9S/F0eUBXjsPQEDUw4h0=";
    EXPECT_TRUE(MadeOnOtherSystem(fromWindows));
    EXPECT_TRUE(MadeOnOtherSystem(underWine));
    for (const std::string& own : {stored, foreign, flippedBox, std::string("hunter2")}) EXPECT_FALSE(MadeOnOtherSystem(own)) << own;
}

TEST_F(DataProtection, MissingKeyFailsWithoutMakingOne) {
    std::string otherKey = (m_dir / "other.key").string();
    std::string stored = Protect("x", otherKey);
    fs::remove(otherKey);
    std::string plain;
    EXPECT_EQ(UnprotectText(m_key, stored, &plain), PROTECT_NO_KEY);
    EXPECT_FALSE(fs::exists(m_key));
}

TEST_F(DataProtection, BrokenKeyFileIsReplacedByAFreshKey) {
    { std::ofstream(m_key, std::ios::binary) << "short"; }
    std::string stored = Protect("again", m_key);
    EXPECT_EQ(fs::file_size(m_key), 32u);
    struct stat st {};
    ASSERT_EQ(::stat(m_key.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0077, 0u);
    std::string plain;
    ASSERT_EQ(UnprotectText(m_key, stored, &plain), PROTECT_OK);
    EXPECT_EQ(plain, "again");
}

TEST_F(DataProtection, MissingFolderIsAnError) {
    std::string stored = "x";
    EXPECT_EQ(ProtectText((m_dir / "absent" / KEY_FILE_NAME).string(), "pw", &stored), PROTECT_NO_KEY);
    EXPECT_TRUE(stored.empty());
}

}  // namespace
}  // namespace qvr::platform
