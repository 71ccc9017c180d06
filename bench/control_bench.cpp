// One status poll's parse of a 64-player reply, with a banned-player lookup
// per player against 100 000 bans (all players in one call, one hold of the
// ban list's lock), as PollStatus does it under the table lock,
// beside its limit: the reply split into lines and each player's name and
// address looked up once in plain hash sets.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>

#include "ban_file_fixture.h"
#include "paired.h"
#include "engine/player_record.h"
#include "engine/status_parser.h"
#include "stores/banned_player_store.h"

namespace {

// Turns a fixed reply text into rows of a player table, over and over, and times it. The ban file
// and the reply are built once; a store is loaded from that folder before the timed loop starts.
// In the loop a new parser must accept the header before it hands out player lines, and each line
// fills the row of its client number before its ban lookup. A failed load, a refused header or a
// wrong line count stops the benchmark, so a broken parse cannot pass as a fast one.
constexpr int BAN_COUNT = 100000;

std::string BannedName(int i) {
    char name[32];
    std::snprintf(name, sizeof name, "Banned_%06d", i);
    return name;
}

struct Fixture {
    qvr::bench::BanFileFixture bans{"qvr-control-bench", BAN_COUNT, BannedName};
    std::string reply;
    Fixture() {
        // The length 11 is four 0xFF bytes, the 0x01 byte and the six characters of "print\n".
        reply = std::string("\xFF\xFF\xFF\xFF\x01print\n", 11);
        reply +=
            "map: obj/obj_team2\n"
            "num score ping name            lastmsg address               qport rate  \n"
            "--- ----- ---- --------------- ------- --------------------- ----- ----- \n";
        for (int i = 0; i < 64; ++i) {
            char line[160];
            std::snprintf(line, sizeof line, "%3d %5d %4d %-15s %7d %-21s %5d %5d\n", i, i * 3, 40 + i,
                          (std::string("^1Player ") + std::to_string(i)).c_str(), 50, 
                          ("10.1." + std::to_string(i) + ".7:" + std::to_string(27000 + i)).c_str(), 1000 + i,
                          25000);
            reply += line;
        }
    }
};

void BM_StatusPoll64With100kBans(benchmark::State& state) {
    static Fixture fixture;
    qvr::BannedPlayerStore store(fixture.bans.folder(), qvr::WallClock::System());
    if (store.Load() != 0 || store.Count() != BAN_COUNT) {
        state.SkipWithError("load failed");
        return;
    }
    std::array<qvr::PlayerRecord, qvr::MAX_PLAYERS> table{};
    std::array<qvr::BannedPlayerStore::BanQuery, qvr::MAX_PLAYERS> queries;
    std::array<int32_t, qvr::MAX_PLAYERS> slots;
    bool banned[qvr::MAX_PLAYERS];
    for (auto _ : state) {
        qvr::StatusReplyParser parser;
        if (parser.Begin(fixture.reply) != qvr::StatusHeader::Ok) std::abort();
        qvr::StatusPlayerLine line;
        size_t listed = 0;
        while (parser.Next(&line) == qvr::StatusLine::Player) {
            qvr::PlayerRecord& r = table[static_cast<size_t>(line.clientNumber)];
            const size_t nameSize = r.name.Set(line.name);
            r.address = line.address;
            r.port = line.port;
            r.ping = line.ping;
            r.seen = true;
            queries[listed] = {std::string_view(r.name.data, nameSize), r.address};
            slots[listed++] = line.clientNumber;
        }
        if (listed != 64) std::abort();
        // The poll's lookups, all players at once.
        store.IsBannedEach(std::span(queries.data(), listed), banned);
        for (size_t i = 0; i < listed; ++i)
            if (banned[i]) table[static_cast<size_t>(slots[i])].kickReason = qvr::KICK_BANNED;
        benchmark::DoNotOptimize(table);
    }
}
BENCHMARK(BM_StatusPoll64With100kBans)->Unit(benchmark::kMicrosecond)->Apply(qvr::bench::Paired);

// The limit: the same reply split into lines, and each player's name and
// address (taken from their columns) looked up once in plain hash sets of
// the banned names and addresses.
void BM_StatusPoll64PlainLookups(benchmark::State& state) {
    static Fixture fixture;
    std::unordered_set<std::string> nameSet, addressSet;
    for (int i = 0; i < BAN_COUNT; ++i) {
        nameSet.insert(BannedName(i));
        if (i % 10 == 0) addressSet.insert("10.2." + std::to_string(i / 256 % 256) + "." + std::to_string(i % 256));
    }
    std::unordered_set<std::string_view> names(nameSet.begin(), nameSet.end());
    std::unordered_set<std::string_view> addresses(addressSet.begin(), addressSet.end());
    const std::string_view reply = fixture.reply;
    for (auto _ : state) {
        int listed = 0, banned = 0;
        size_t at = reply.find('\n') + 1;  // after "print"
        for (int header = 0; header < 3; ++header) at = reply.find('\n', at) + 1;
        while (at < reply.size()) {
            size_t end = reply.find('\n', at);
            if (end == std::string_view::npos) end = reply.size();
            const std::string_view line = reply.substr(at, end - at);
            at = end + 1;
            std::string_view name = line.substr(15, 15);
            name = name.substr(0, name.find_last_not_of(' ') + 1);
            std::string_view address = line.substr(39, 21);
            address = address.substr(0, address.find(':'));
            banned += names.count(name) + addresses.count(address);
            ++listed;
        }
        if (listed != 64) std::abort();
        benchmark::DoNotOptimize(banned);
    }
}
BENCHMARK(BM_StatusPoll64PlainLookups)->Unit(benchmark::kMicrosecond)->Apply(qvr::bench::Paired);

}  // namespace

BENCHMARK_MAIN();
