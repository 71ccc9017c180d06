// Webhook address checks and masking, read with libcurl's own address parser
// (the one the sender uses).
#include "notices/webhook_address.h"

#include <curl/curl.h>

#include <memory>

#include "common/text.h"

namespace qvr {
namespace {

constexpr std::string_view MASK = "****";
constexpr size_t SHORTEST_TOKEN = 8;  // shorter last segments are not taken for a secret

struct UrlFree {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using Url = std::unique_ptr<CURLU, UrlFree>;

struct Parts {
    std::string scheme, host, port, path;
};

// A part the address lacks reads the same as a failed query: an empty string. libcurl allocates
// text for the caller, so it is copied and then released with curl_free.
std::string Part(CURLU* url, CURLUPart what) {
    char* text = nullptr;
    if (curl_url_get(url, what, &text, 0) != CURLUE_OK || !text) return {};
    std::string s(text);
    curl_free(text);
    return s;
}

// The parts of address, or false when libcurl cannot read it as an address
// with a scheme and a host.
bool Parse(std::string_view address, Parts* out) {
    if (address.empty() || address.size() > WEBHOOK_ADDRESS_MAX) return false;
    Url url(curl_url());
    if (!url) return false;
    // libcurl reads up to a terminating zero, which a string_view need not have.
    const std::string text(address);
    if (curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return false;
    out->scheme = ToLowerAscii(Part(url.get(), CURLUPART_SCHEME));
    out->host = Part(url.get(), CURLUPART_HOST);
    out->port = Part(url.get(), CURLUPART_PORT);
    out->path = Part(url.get(), CURLUPART_PATH);
    return !out->scheme.empty() && !out->host.empty();
}

// The path with everything after a Discord webhook id masked, or "/****".
std::string MaskedPath(std::string_view path) {
    constexpr std::string_view HOOKS = "/webhooks/";
    size_t at = path.find(HOOKS);
    if (at != std::string_view::npos) {
        size_t idStart = at + HOOKS.size();
        size_t idEnd = idStart;
        while (idEnd < path.size() && path[idEnd] >= '0' && path[idEnd] <= '9') ++idEnd;
        if (idEnd > idStart && idEnd < path.size() && path[idEnd] == '/')
            return std::string(path.substr(0, idEnd + 1)) + std::string(MASK);
    }
    return "/" + std::string(MASK);
}

void ReplaceAll(std::string& text, std::string_view what, std::string_view with) {
    if (what.empty()) return;
    // The search goes on behind the text just put in, so a replacement that itself contains what
    // cannot make it loop for ever.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

}  // namespace

int CheckWebhookAddress(std::string_view address) {
    if (address.empty()) return WEBHOOK_ADDRESS_EMPTY;
    Parts p;
    if (!Parse(address, &p)) return WEBHOOK_ADDRESS_MALFORMED;
    if (p.scheme == "https") return WEBHOOK_ADDRESS_OK;
    // Hosts are compared whole, so "localhost.example.com" is refused; the port plays no part.
    if (p.scheme == "http" && (p.host == "127.0.0.1" || EqualsNoCase(p.host, "localhost"))) return WEBHOOK_ADDRESS_OK;
    return WEBHOOK_ADDRESS_NOT_HTTPS;
}

const char* WebhookAddressProblem(int code) {
    switch (code) {
        case WEBHOOK_ADDRESS_OK: return "accepted";
        case WEBHOOK_ADDRESS_EMPTY: return "no address";
        case WEBHOOK_ADDRESS_MALFORMED: return "not a web address";
        case WEBHOOK_ADDRESS_NOT_HTTPS: return "only https:// addresses are accepted (or http://127.0.0.1 and http://localhost)";
    }
    return "refused";
}

std::string MaskWebhookAddress(std::string_view address) {
    if (address.empty()) return {};
    Parts p;
    if (!Parse(address, &p)) return "(unreadable address)";
    std::string masked = p.scheme + "://" + p.host;
    if (!p.port.empty()) masked += ":" + p.port;
    return masked + MaskedPath(p.path);
}

std::string ScrubWebhookAddress(std::string text, std::string_view address) {
    if (address.empty()) return text;
    // The whole address goes first: with its token already replaced it would no longer match, and
    // its query would stay in the text.
    ReplaceAll(text, address, MaskWebhookAddress(address));
    // For an address ending in "/123456/abcdefgh/?wait=true" the query and then the closing slash
    // are cut, leaving "abcdefgh" as the last segment; its 8 characters just reach SHORTEST_TOKEN.
    std::string_view rest = address.substr(0, address.find_first_of("?#"));
    while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    size_t slash = rest.rfind('/');
    std::string_view token = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (token.size() >= SHORTEST_TOKEN) ReplaceAll(text, token, MASK);
    return text;
}

}  // namespace qvr
