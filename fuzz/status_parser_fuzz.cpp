// libFuzzer target: the status reply walk of PollStatus and the getstatus
// pair walk, on arbitrary bytes. Every view they hand back must lie inside
// the input.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "engine/status_parser.h"

namespace {
void Fail(const char* what) {
    std::fprintf(stderr, "status_parser_fuzz: %s\n", what);
    std::abort();
}
void InsideOrLiteral(std::string_view part, std::string_view whole, std::string_view literal = {}) {
    if (part.empty() || (!literal.empty() && part == literal)) return;
    if (part.data() < whole.data() || part.data() + part.size() > whole.data() + whole.size()) Fail("view outside the input");
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    // The poll reads the buffer as text up to its terminator.
    std::string_view text = input.substr(0, input.find('\0'));

    qvr::StatusReplyParser parser;
    qvr::StatusHeader header = parser.Begin(text);
    if (header != qvr::StatusHeader::Ignored) InsideOrLiteral(parser.MapName(), text);
    if (header == qvr::StatusHeader::Ok) {
        qvr::StatusPlayerLine line;
        for (qvr::StatusLine kind; (kind = parser.Next(&line)) != qvr::StatusLine::End;) {
            if (kind == qvr::StatusLine::Stop) break;
            if (kind != qvr::StatusLine::Player) continue;
            InsideOrLiteral(line.name, text, qvr::UNKNOWN_PLAYER_NAME);
            if (line.name.size() > qvr::STATUS_NAME_MAX) Fail("name too long");
        }
    }

    qvr::ServerInfoValues info = qvr::ParseServerInfo(text);
    InsideOrLiteral(info.modLabel, text);
    if (info.modLabel.size() > 31 || info.edition < -1 || info.edition > 2) Fail("server information out of range");
    InsideOrLiteral(qvr::ReplyText(text), text);
    return 0;
}
