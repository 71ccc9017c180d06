// The webhook address: which addresses are accepted, and the masked form that
// stands for one wherever it would be shown or logged. A Discord webhook
// address ends in the webhook's secret token; whoever has it can post in the
// channel, so the address itself is never written out.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qvr {

inline constexpr size_t WEBHOOK_ADDRESS_MAX = 1023;

inline constexpr int WEBHOOK_ADDRESS_OK = 0;
inline constexpr int WEBHOOK_ADDRESS_EMPTY = -1;      // no address: notices are off
inline constexpr int WEBHOOK_ADDRESS_MALFORMED = -2;  // not an address with a host, or longer than WEBHOOK_ADDRESS_MAX
inline constexpr int WEBHOOK_ADDRESS_NOT_HTTPS = -3;  // neither https:// nor http:// to 127.0.0.1 or localhost

// Accepts https:// addresses with a host, and http:// ones to 127.0.0.1 or
// localhost (a test receiver on this machine). One of the codes above.
[[nodiscard]] int CheckWebhookAddress(std::string_view address);

// Words for a refused address, for the log and the Options dialog.
const char* WebhookAddressProblem(int code);

// What may be shown of an address: scheme, host and port, and of a Discord
// webhook path the webhook's id, with the rest as "****"
// ("https://discord.com/api/webhooks/123456/****"). User, password, query and
// fragment never show. An address that cannot be read shows as
// "(unreadable address)"; an empty one as "".
std::string MaskWebhookAddress(std::string_view address);

// text with every appearance of the address, and of its last path segment
// (the token), replaced by the masked form and "****": for texts that may
// quote what they were given, such as libcurl's error messages.
std::string ScrubWebhookAddress(std::string text, std::string_view address);

}  // namespace qvr
