// qvrweb's settings: the group [QVRWeb] of the scanner's settings file, or of
// the file --config names. LEAGUEDB is kept as the scanner keeps it (a
// password inside it stored protected, with the key file beside the INI file).
//
//   LEAGUEDB        the league database (libpq connection string or URI)
//   WEBLISTEN       ADDRESS:PORT to listen on, default 127.0.0.1:8080
//   WEBCERT/WEBKEY  certificate and key files (PEM): https when both are set
//   WEBBEHINDPROXY  1: a reverse proxy in front gives https, so another
//                   address than loopback is allowed without a certificate
//   WEBPUBLIC       1: the public pages (the league's bans and appeals
//                   against them) answer without a login; 0 (default): none
#pragma once

#include <cstdint>
#include <string>

namespace qvr {
class SettingsStore;
}

namespace qvr::web {

inline constexpr char WEB_SECTION[] = "QVRWeb";
inline constexpr char DEFAULT_LISTEN[] = "127.0.0.1:8080";

struct WebConfig {
    std::string connInfo;  // secrets in clear: never logged
    std::string host = "127.0.0.1";
    uint16_t port = 8080;
    std::string certFile, keyFile;
    bool behindProxy = false;
    bool publicPages = false;
    bool Https() const { return !certFile.empty() && !keyFile.empty(); }
};

inline constexpr int WEB_CONFIG_OK = 0;
inline constexpr int WEB_CONFIG_BAD = -1;  // *error says which setting and why

// Reads the settings. WEB_CONFIG_OK, or WEB_CONFIG_BAD with *error: no
// LEAGUEDB, one libpq cannot read, a WEBLISTEN that is no ADDRESS:PORT, only
// one of WEBCERT and WEBKEY, or an address other than loopback without https
// or WEBBEHINDPROXY=1.
[[nodiscard]] int ReadWebConfig(SettingsStore& settings, WebConfig* out, std::string* error);

// Splits "ADDRESS:PORT" ("[::1]:8080" for IPv6). False when it is not that.
bool ParseListen(const std::string& text, std::string* host, uint16_t* port);
// 127.0.0.0/8, ::1 and "localhost".
bool IsLoopback(const std::string& host);

}  // namespace qvr::web
