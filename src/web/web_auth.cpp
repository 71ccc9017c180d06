// Roles, tokens, CSRF tokens and passwords.
#include "web/web_auth.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>

#include "web/web_text.h"

namespace qvr::web {

namespace {

// Turns roles into yes-or-no decisions and makes and checks the secrets a request carries.
// TokenHash and CsrfFor both run a token through KeyedHash, but under different keys, so the
// stored hash of a token never doubles as its CSRF token. Passwords go the slower way through
// HashPassword and VerifyPassword. The one piece of shared state is the dummy hash, made once on
// first use. libsodium must be initialised before these functions are called, which main does
// first.
constexpr char SESSION_HASH_KEY[] = "qvrweb session token hash 000001";  // 32 bytes: fixed, stored hashes depend on it
constexpr char CSRF_KEY[] = "qvrweb csrf token of session 001";        // 32 bytes
// KeyedHash passes crypto_generichash_KEYBYTES as the key length whatever the array holds, so a
// shorter key would be read past its end. The subtraction leaves out the terminating NUL.
static_assert(sizeof SESSION_HASH_KEY - 1 == crypto_generichash_KEYBYTES);
static_assert(sizeof CSRF_KEY - 1 == crypto_generichash_KEYBYTES);

// Returns 32 raw bytes, which may include NULs, hence the explicit length; CsrfFor turns them into
// hex, TokenHash does not.
std::string KeyedHash(std::string_view data, const char* key) {
    unsigned char out[32];
    crypto_generichash(out, sizeof out, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                       reinterpret_cast<const unsigned char*>(key), crypto_generichash_KEYBYTES);
    return std::string(reinterpret_cast<const char*>(out), sizeof out);
}

// A hash of a throwaway password, verified against when there is no account.
const std::string& DummyHash() {
    // Built on the first call rather than at program start, so that it comes after sodium_init;
    // later calls reuse it.
    static const std::string hash = HashPassword("no account has this password");
    return hash;
}

}  // namespace

// Matches exact lower case; on false *out keeps its old value.
bool ParseRole(std::string_view text, Role* out) {
    if (text == "viewer") *out = Role::Viewer;
    else if (text == "moderator") *out = Role::Moderator;
    else if (text == "admin") *out = Role::Admin;
    else return false;
    return true;
}

const char* RoleName(Role role) {
    switch (role) {
        case Role::Viewer: return "viewer";
        case Role::Moderator: return "moderator";
        case Role::Admin: return "admin";
    }
    // Reached only by a number outside the enum; it gets the name of the lowest role.
    return "viewer";
}

// A moderator limited to server A may change a ban made on A but not one made on B, and may not
// add a league ban. With the default empty server, a limited moderator is refused for ChangeBan
// and Command unless the list holds an empty name.
bool Allowed(const Principal& who, Action action, std::string_view server) {
    const bool admin = who.role == Role::Admin;
    const bool moderator = who.role == Role::Moderator || admin;
    // For an admin the server list is ignored, even when it is not empty.
    const bool everyServer = admin || who.servers.empty();
    switch (action) {
        case Action::Read: return true;
        case Action::SeeAddresses: return moderator;
        case Action::AddBan: return moderator && everyServer;
        case Action::ChangeBan:
        case Action::Command:
            return moderator &&
                   (everyServer || std::find(who.servers.begin(), who.servers.end(), server) != who.servers.end());
        case Action::WriteNote:
        case Action::ReadAppeals: return moderator;
        case Action::ReadAudit:
        case Action::ManageAccounts: return admin;
    }
    return false;
}

std::string AddressFor(const Principal& who, const std::string& dotted) {
    if (Allowed(who, Action::SeeAddresses)) return dotted;
    const size_t last = dotted.rfind('.');
    if (last == std::string::npos) return "";
    return dotted.substr(0, last) + ".0/24";
}

std::string NewToken() {
    unsigned char bytes[32];
    randombytes_buf(bytes, sizeof bytes);
    return Hex(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

std::string TokenHash(std::string_view token) { return KeyedHash(token, SESSION_HASH_KEY); }

std::string CsrfFor(std::string_view token) { return Hex(KeyedHash(token, CSRF_KEY)); }

bool CsrfMatches(std::string_view sent, std::string_view sessionToken) {
    if (sent.empty() || sessionToken.empty()) return false;
    const std::string expected = CsrfFor(sessionToken);
    // sodium_memcmp reads expected.size() bytes from both sides, so a shorter text must be turned
    // away before it.
    if (sent.size() != expected.size()) return false;
    return sodium_memcmp(sent.data(), expected.data(), expected.size()) == 0;
}

// The result is text that carries its own salt and limits, so VerifyPassword needs nothing stored
// beside it.
std::string HashPassword(std::string_view password) {
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        return "";
    return out;
}

bool VerifyPassword(std::string_view hash, std::string_view password) {
    // The copy also supplies the terminating NUL that crypto_pwhash_str_verify needs and a
    // string_view does not promise.
    const std::string& h = hash.empty() ? DummyHash() : std::string(hash);
    const bool ok = crypto_pwhash_str_verify(h.c_str(), password.data(), password.size()) == 0;
    // Without the second test, typing the throwaway password would succeed for an account that
    // does not exist.
    return ok && !hash.empty();
}

// Compares bytes with ASCII ranges, so the locale has no say and the bytes of an accented UTF-8
// letter are refused.
bool ValidAccountName(std::string_view name) {
    if (name.empty() || name.size() > 32) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
               c == '_';
    });
}

}  // namespace qvr::web
