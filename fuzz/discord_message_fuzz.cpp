// Fuzz target: arbitrary bytes as a player's name, cheat file names, a webhook
// answer's body and headers, and a webhook address. The message must stay
// valid JSON with mentions off, the name must arrive inert (valid UTF-8, no
// control character, every ASCII punctuation character escaped, within its
// budget), and the answer's waits must stay within their bounds.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "notices/discord_message.h"
#include "notices/notice_worker.h"
#include "notices/webhook_address.h"

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

bool IsAsciiPunctuation(unsigned char c) {
    return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
           (c >= 0x7B && c <= 0x7E);
}

// Every punctuation character has its backslash; no C0 control or DEL.
void CheckInert(std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        Check(c >= 0x20 && c != 0x7F);
        if (c == '\\') {
            Check(i + 1 < text.size() && IsAsciiPunctuation(static_cast<unsigned char>(text[i + 1])));
            ++i;
        } else {
            Check(!IsAsciiPunctuation(c));
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qvr;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t cut = input.find('\n');
    const std::string name(input.substr(0, cut));
    const std::string rest(cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1));

    const std::string inert = InertText(name);
    const std::string whole = InertText(name, size_t{1} << 20);
    const std::string_view ellipsis = "\xE2\x80\xA6";
    Check(inert.size() <= NOTICE_TEXT_MAX);
    if (whole.size() <= NOTICE_TEXT_MAX) {
        Check(inert == whole);
    } else {
        Check(inert.size() >= ellipsis.size() && inert.substr(inert.size() - ellipsis.size()) == ellipsis);
        Check(whole.compare(0, inert.size() - ellipsis.size(), inert, 0, inert.size() - ellipsis.size()) == 0);
    }
    CheckInert(whole);

    NoticeEvent e;
    e.kind = NoticeKind::CheatFiles;
    e.when = 1797602709;
    e.server = rest;
    e.name = name;
    e.address = 0x0100007F;
    for (size_t at = 0; at < rest.size(); at += 7) e.names.push_back(rest.substr(at, 7));
    const std::string body = DiscordMessageBody(e);
    const nlohmann::json j = nlohmann::json::parse(body, nullptr, false);  // rejects invalid UTF-8
    Check(!j.is_discarded());
    Check(j["allowed_mentions"]["parse"] == nlohmann::json::array());
    Check(j["embeds"].size() == 1 && j.size() == 2);
    Check(body.size() < 6000);
    for (const auto& f : j["embeds"][0]["fields"]) {
        const std::string value = f["value"];
        Check(!value.empty());
        if (f["name"] == "Player") Check(value == inert);
    }

    WebhookReply reply;
    reply.status = 429;
    reply.body = rest;
    reply.retryAfterS = static_cast<double>(size % 5) - 1;
    const ReplyDecision d = DecideReply(reply, 60000);
    Check(d.action == ReplyAction::RateLimited && d.waitMs >= 0 && d.waitMs <= 60000);

    const int check = CheckWebhookAddress(input);
    Check(check <= WEBHOOK_ADDRESS_OK && check >= WEBHOOK_ADDRESS_NOT_HTTPS);
    const std::string masked = MaskWebhookAddress(input);
    Check(masked.size() <= input.size() + 24);
    (void)ScrubWebhookAddress(rest, input);
    return 0;
}
