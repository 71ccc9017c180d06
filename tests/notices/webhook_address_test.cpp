// Which webhook addresses are accepted, and what is shown of one.
#include "notices/webhook_address.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qvr {
namespace {

constexpr const char* DISCORD = "https://discord.com/api/webhooks/123456789012345678/AbC-dEf_ghIJklmnop0123456789";

TEST(WebhookAddress, OnlyHttpsOrALocalTestReceiver) {
    struct Case {
        std::string address;
        int code;
    };
    const std::vector<Case> cases = {
        {DISCORD, WEBHOOK_ADDRESS_OK},
        {"HTTPS://discord.com/api/webhooks/1/t", WEBHOOK_ADDRESS_OK},
        {"https://ptb.discord.com:443/api/v10/webhooks/1/t?thread_id=9", WEBHOOK_ADDRESS_OK},
        {"http://127.0.0.1:8080/api/webhooks/1/t", WEBHOOK_ADDRESS_OK},
        {"http://localhost/hook", WEBHOOK_ADDRESS_OK},
        {"http://LocalHost:9/hook", WEBHOOK_ADDRESS_OK},
        {"", WEBHOOK_ADDRESS_EMPTY},
        {"http://discord.com/api/webhooks/1/t", WEBHOOK_ADDRESS_NOT_HTTPS},
        {"http://127.0.0.2/hook", WEBHOOK_ADDRESS_NOT_HTTPS},
        {"http://localhost.evil.example/hook", WEBHOOK_ADDRESS_NOT_HTTPS},
        {"http://127.0.0.1@evil.example/hook", WEBHOOK_ADDRESS_NOT_HTTPS},
        {"ftp://discord.com/x", WEBHOOK_ADDRESS_NOT_HTTPS},
        {"file:///etc/passwd", WEBHOOK_ADDRESS_MALFORMED},
        {"discord.com/api/webhooks/1/t", WEBHOOK_ADDRESS_MALFORMED},
        {"https://", WEBHOOK_ADDRESS_MALFORMED},
        {"https://disc ord.com/x", WEBHOOK_ADDRESS_MALFORMED},
        {"https://discord.com/x\r\nX-Injected: 1", WEBHOOK_ADDRESS_MALFORMED},
        {"https://discord.com/" + std::string(1100, 'a'), WEBHOOK_ADDRESS_MALFORMED},
    };
    for (const Case& c : cases) EXPECT_EQ(CheckWebhookAddress(c.address), c.code) << c.address;
}

TEST(WebhookAddress, MaskedFormNeverHoldsTheToken) {
    struct Case {
        const char* address;
        const char* masked;
    };
    const std::vector<Case> cases = {
        {DISCORD, "https://discord.com/api/webhooks/123456789012345678/****"},
        {"https://discord.com/api/v10/webhooks/42/tok?wait=true&thread_id=7#x", "https://discord.com/api/v10/webhooks/42/****"},
        {"http://127.0.0.1:8080/api/webhooks/1/secret", "http://127.0.0.1:8080/api/webhooks/1/****"},
        {"https://user:pass@hooks.example:8443/secret/path", "https://hooks.example:8443/****"},
        {"https://hooks.example/api/webhooks/notanid/secret", "https://hooks.example/****"},
        {"https://hooks.example", "https://hooks.example/****"},
        {"not an address at all, secret", "(unreadable address)"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(MaskWebhookAddress(c.address), c.masked) << c.address;
}

TEST(WebhookAddress, ScrubTakesTheAddressAndTokenOutOfAText) {
    const std::string text = std::string("failed for ") + DISCORD + " (token AbC-dEf_ghIJklmnop0123456789)";
    const std::string scrubbed = ScrubWebhookAddress(text, DISCORD);
    EXPECT_EQ(scrubbed, "failed for https://discord.com/api/webhooks/123456789012345678/**** (token ****)");
    EXPECT_EQ(ScrubWebhookAddress("Could not resolve host: discord.com", DISCORD),
              "Could not resolve host: discord.com");
}

}  // namespace
}  // namespace qvr
