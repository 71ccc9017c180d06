// The league history: visits and offences written by several scanners, and a
// player's history read back across the league.
#include <gtest/gtest.h>

#include <algorithm>

#include "league/league_history.h"
#include "league/league_test_helpers.h"
#include "support/wait_until.h"

namespace qvr::league {
namespace {

using league_test::FreshDatabase;
using league_test::Ip;
using league_test::Scanner;
using testsupport::WaitUntil;

constexpr uint32_t T0 = 750000000;

bool Drained(std::initializer_list<Scanner*> scanners) {
    for (Scanner* s : scanners)
        if (!(*s)->Status().connected || (*s)->Status().queued != 0) return false;
    return true;
}

TEST(LeagueHistory, PlayerAcrossTheLeague) {
    const std::string conn = FreshDatabase();
    Scanner east(conn, "East"), west(conn, "West");
    const uint32_t home = Ip(1, 1, 1, 1), away = Ip(2, 2, 2, 2), elsewhere = Ip(9, 9, 9, 9);
    ASSERT_EQ(east->RecordVisit("Ace", home, T0), LEAGUE_OK);
    ASSERT_EQ(east->RecordVisit("Ace", home, T0 + 100), LEAGUE_OK);
    ASSERT_EQ(east->RecordVisit("Ace", away, T0 + 20), LEAGUE_OK);
    ASSERT_EQ(west->RecordVisit("Ace", home, T0 + 50), LEAGUE_OK);
    ASSERT_EQ(west->RecordVisit("Alias", home, T0 + 60), LEAGUE_OK);
    ASSERT_EQ(west->RecordVisit("Other", elsewhere, T0 + 70), LEAGUE_OK);
    ASSERT_EQ(east->RecordOffence("Ace", home, "main/a.pk3\nmain/b.pk3", T0 + 1), LEAGUE_OK);
    ASSERT_EQ(east->RecordOffence("Ace", home, "main/b.pk3\nr_fullbright", T0 + 2), LEAGUE_OK);
    east.Change(BanAction::Ban, "Ace", home, T0, T0 + 86400);
    west.Change(BanAction::Ban, "", away, T0, T0 + 3600, BanKind::ByAddress);
    west.Change(BanAction::Ban, "Other", elsewhere, T0, T0 + 3600);
    ASSERT_TRUE(WaitUntil([&] { return Drained({&east, &west}); }, 20000));

    LeagueHistory h;
    std::string error;
    ASSERT_EQ(QueryLeagueHistory(conn, "Ace", &h, 5000, &error), PG_OK) << error;
    EXPECT_EQ(h.addresses, (std::vector<uint32_t>{home, away}));
    std::vector<std::string> names;
    for (const auto& n : h.names) names.push_back(n.name + "@" + n.server);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Ace@East", "Ace@East", "Ace@West", "Alias@West"}));
    ASSERT_EQ(h.visits.size(), 2u);
    EXPECT_EQ(h.visits[0].server, "East");
    EXPECT_EQ(h.visits[0].visits, 3u);
    EXPECT_EQ(h.visits[0].firstSeen, T0);
    EXPECT_EQ(h.visits[0].lastSeen, T0 + 100);
    EXPECT_EQ(h.visits[1].server, "West");
    EXPECT_EQ(h.visits[1].visits, 1u);
    ASSERT_EQ(h.offences.size(), 1u);
    EXPECT_EQ(h.offences[0].files, "main/a.pk3\nmain/b.pk3\nr_fullbright");
    EXPECT_EQ(h.offences[0].count, 2u);
    EXPECT_EQ(h.offences[0].address, home);
    EXPECT_EQ(h.offences[0].firstSeen, T0 + 1);
    EXPECT_EQ(h.offences[0].lastSeen, T0 + 2);
    ASSERT_EQ(h.bans.size(), 2u);
    // The two scanners' bans commit in either order.
    std::sort(h.bans.begin(), h.bans.end(), [](const auto& x, const auto& y) { return x.record.kind < y.record.kind; });
    EXPECT_EQ(h.bans[0].record.name.view(), "Ace");
    EXPECT_EQ(h.bans[0].record.end, T0 + 86400);
    EXPECT_EQ(h.bans[0].server, "East");
    EXPECT_EQ(h.bans[1].record.kind, BanKind::ByAddress);
    EXPECT_EQ(h.bans[1].record.address, away);

    ASSERT_EQ(QueryLeagueHistory(conn, "Nobody", &h, 5000), PG_OK);
    EXPECT_TRUE(h.addresses.empty() && h.names.empty() && h.visits.empty() && h.offences.empty() && h.bans.empty());
}

TEST(LeagueHistory, HostileNameIsTheSameBytesThroughout) {
    const std::string conn = FreshDatabase();
    Scanner east(conn, "East");
    const std::string hostile("x'); DELETE FROM qvr_players;--\\\xff", 31);
    ASSERT_EQ(east->RecordVisit(hostile, Ip(4, 4, 4, 4), T0), LEAGUE_OK);
    ASSERT_EQ(east->RecordOffence(hostile, Ip(4, 4, 4, 4), "\xfe odd;'file'", T0), LEAGUE_OK);
    ASSERT_TRUE(WaitUntil([&] { return Drained({&east}); }, 20000));
    LeagueHistory h;
    ASSERT_EQ(QueryLeagueHistory(conn, hostile, &h, 5000), PG_OK);
    ASSERT_EQ(h.names.size(), 1u);
    EXPECT_EQ(h.names[0].name, hostile);
    ASSERT_EQ(h.offences.size(), 1u);
    EXPECT_EQ(h.offences[0].files, "\xfe odd;'file'");
}

TEST(LeagueHistory, UnreachableDatabaseSaysWhy) {
    LeagueHistory h;
    std::string error;
    EXPECT_EQ(QueryLeagueHistory("host=127.0.0.1 port=1 dbname=x user=x", "Ace", &h, 2000, &error), PG_CONNECT_FAILED);
    EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace qvr::league
