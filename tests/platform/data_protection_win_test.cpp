// Data protection on Windows (DPAPI): round trips, the stored form, texts
// that must not unprotect, and a text made by the Linux build, which must
// never come back as the secret.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/data_protection.h"

namespace qvr::platform {
namespace {

// No key file on Windows: the path is taken and ignored.
const std::string NO_KEY_FILE = "unused";

std::string Protect(std::string_view plain) {
    std::string stored;
    EXPECT_EQ(ProtectText(NO_KEY_FILE, plain, &stored), PROTECT_OK);
    return stored;
}

TEST(DataProtection, RoundTripsAnyText) {
    const std::string texts[] = {"", "a", "hunter2", std::string(99, 'x'), std::string("nul\0inside", 10),
                                 "pässwörd \"quoted\" ;semi"};
    for (const std::string& plain : texts) {
        std::string stored = Protect(plain);
        EXPECT_TRUE(LooksProtected(stored)) << stored;
        std::string back = "junk";
        ASSERT_EQ(UnprotectText(NO_KEY_FILE, stored, &back), PROTECT_OK) << plain;
        EXPECT_EQ(back, plain);
    }
}

TEST(DataProtection, StoredTextIsStandardBase64WithoutTheSecret) {
    std::string a = Protect("hunter2");
    EXPECT_EQ(a.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::string::npos);
    EXPECT_EQ(a.size() % 4, 0u);
    EXPECT_EQ(a.find("hunter2"), std::string::npos);
}

TEST(DataProtection, TextsThatAreNotOursFail) {
    std::string stored = Protect("hunter2");
    // A change near the end falls in the blob's signature, which both
    // Windows and wine check.
    std::string altered = stored;
    size_t at = altered.find_last_not_of('=') - 2;
    altered[at] = altered[at] == 'A' ? 'B' : 'A';
    // A text as the Linux build stores "hunter2": Base64 of a 24-byte nonce,
    // the 16-byte tag and the 7 bytes of the box.
    const std::string fromLinux = "pU3KGCUwux1tEyze1iN7LtkeP3IfyxlxF0SU1kk8nVw0YL4xIB5p/tqg7ui5mX8=";

    struct Case { const char* what; std::string text; int rc; } cases[] = {
        {"clear text", "hunter2", PROTECT_MALFORMED},
        {"empty", "", PROTECT_MALFORMED},
        {"Base64 too short for any protected text", "aGVsbG8=", PROTECT_MALFORMED},
        {"cut inside a Base64 group", stored.substr(0, stored.size() - 1), PROTECT_MALFORMED},
        {"trailing garbage", stored + "!", PROTECT_MALFORMED},
        {"altered", altered, PROTECT_NOT_OURS},
        {"made by the Linux build", fromLinux, PROTECT_NOT_OURS},
    };
    for (const Case& c : cases) {
        std::string plain = "leftover";
        EXPECT_EQ(UnprotectText(NO_KEY_FILE, c.text, &plain), c.rc) << c.what;
        EXPECT_TRUE(plain.empty()) << c.what;
    }
    // Neither is taken for clear text, so neither is protected again as if
    // it were the password.
    EXPECT_TRUE(LooksProtected(fromLinux));
    EXPECT_FALSE(LooksProtected("hunter2"));
    // Only the Linux build's text is the other system's.
    EXPECT_TRUE(MadeOnOtherSystem(fromLinux));
    for (const std::string& own : {stored, altered, std::string("hunter2")}) EXPECT_FALSE(MadeOnOtherSystem(own)) << own;
}

// A service's settings (under the machine's program data) are set by an
// administrator and read by the service's own account: their texts are
// protected for the machine, which the folder's rights keep to those two. A
// user's own settings stay protected for that user alone. (wine writes no
// scope into its blobs, so the choice is what is shown here.)
TEST(DataProtection, AServicesSettingsAreProtectedForTheMachineAUsersForTheUser) {
    const char* programData = std::getenv("ProgramData");
    const char* appData = std::getenv("APPDATA");
    ASSERT_NE(programData, nullptr);
    ASSERT_NE(appData, nullptr);
    const std::string service = std::string(programData) + "\\QVRScanner\\league1\\QVRScanner\\" + KEY_FILE_NAME;
    std::string forward = service;
    for (char& c : forward)
        if (c == '\\') c = '/';
    std::string upper = service;
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    for (const std::string& key : {service, forward, upper}) {
        EXPECT_TRUE(ProtectsForTheMachine(key)) << key;
        std::string stored, back;
        ASSERT_EQ(ProtectText(key, "hunter2", &stored), PROTECT_OK);
        ASSERT_EQ(UnprotectText(key, stored, &back), PROTECT_OK);
        EXPECT_EQ(back, "hunter2");
    }
    EXPECT_FALSE(ProtectsForTheMachine(std::string(appData) + "\\QVRScanner\\" + KEY_FILE_NAME));
    // A folder whose name only begins like the program data's is a user's.
    EXPECT_FALSE(ProtectsForTheMachine(std::string(programData) + "Other\\QVRScanner.key"));
}

TEST(DataProtection, WipeEmptiesTheText) {
    std::string secret = "hunter2";
    WipeText(&secret);
    EXPECT_TRUE(secret.empty());
}

}  // namespace
}  // namespace qvr::platform
