// Reading qvrweb's settings and the rule for where it may listen.
#include "web/web_config.h"

#include <arpa/inet.h>

#include "league/league_settings.h"
#include "settings/settings_store.h"

namespace qvr::web {

// Checks the web panel's settings one after another and stops at the first that will not do, with
// a message naming it. ReadWebConfig reads the database string first, then the listening address
// through ParseListen, then the certificate pair and the flags. IsLoopback comes last, because
// whether an open address is acceptable depends on https and the proxy flag. ParseListen writes
// its two results only once the whole text has passed.
bool ParseListen(const std::string& text, std::string* host, uint16_t* port) {
    std::string h, p;
    if (!text.empty() && text[0] == '[') {
        // In "[::1]:8080" the bracket closes at index 4, which leaves "::1" as the host and "8080"
        // as the port.
        const size_t close = text.find(']');
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') return false;
        h = text.substr(1, close - 1);
        p = text.substr(close + 2);
    } else {
        const size_t colon = text.rfind(':');
        // A second colon means an IPv6 address without brackets, where the end of the address
        // cannot be told from the port.
        if (colon == std::string::npos || text.find(':') != colon) return false;
        h = text.substr(0, colon);
        p = text.substr(colon + 1);
    }
    // Five digits at most keep n below 100000, so the sum cannot overflow before the range test.
    // Port 0 passes.
    if (h.empty() || p.empty() || p.size() > 5) return false;
    unsigned long n = 0;
    for (const char c : p) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + static_cast<unsigned long>(c - '0');
    }
    if (n > 65535) return false;
    *host = h;
    *port = static_cast<uint16_t>(n);
    return true;
}

// Names are not resolved: apart from "localhost", anything that is not a numeric address counts as
// not loopback.
bool IsLoopback(const std::string& host) {
    if (host == "localhost") return true;
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
    return false;
}

int ReadWebConfig(SettingsStore& settings, WebConfig* out, std::string* error) {
    // Filled aside and moved to *out at the very end, so a failure leaves the caller's config as
    // it was.
    WebConfig c;
    league::LeagueDbSecrets secrets;
    const int rc = league::ReadLeagueConnInfo(settings, &c.connInfo, &secrets);
    // main tests whether the error begins with "LEAGUEDB" to tell a database fault from the
    // others, which its account commands can do without. Keep that prefix on both database
    // messages and off the rest.
    if (rc == league::LEAGUE_DB_NOT_UNDERSTOOD) {
        *error = "LEAGUEDB cannot be read as a connection string";
        return WEB_CONFIG_BAD;
    }
    if (c.connInfo.empty()) {
        *error = "LEAGUEDB is not set in [QVRWeb] of " + settings.IniPath();
        return WEB_CONFIG_BAD;
    }
    std::string listen = settings.ReadSetting("WEBLISTEN");
    if (listen.empty()) listen = DEFAULT_LISTEN;
    if (!ParseListen(listen, &c.host, &c.port)) {
        *error = "WEBLISTEN is not ADDRESS:PORT: " + listen;
        return WEB_CONFIG_BAD;
    }
    c.certFile = settings.ReadSetting("WEBCERT");
    c.keyFile = settings.ReadSetting("WEBKEY");
    // True when exactly one of the two is set.
    if (c.certFile.empty() != c.keyFile.empty()) {
        *error = "WEBCERT and WEBKEY go together: set both for https, or neither";
        return WEB_CONFIG_BAD;
    }
    // Only the exact text "1" switches a flag on; "yes" or "true" leaves it off.
    c.behindProxy = settings.ReadSetting("WEBBEHINDPROXY") == "1";
    c.publicPages = settings.ReadSetting("WEBPUBLIC") == "1";
    if (!IsLoopback(c.host) && !c.Https() && !c.behindProxy) {
        *error = "WEBLISTEN " + listen +
                 " is not a loopback address: set WEBCERT and WEBKEY for https, or WEBBEHINDPROXY=1 when a reverse "
                 "proxy in front gives https";
        return WEB_CONFIG_BAD;
    }
    *out = std::move(c);
    return WEB_CONFIG_OK;
}

}  // namespace qvr::web
