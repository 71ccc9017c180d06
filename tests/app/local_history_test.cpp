// `history NAME` without a league: the answer from this scanner's own ban
// list, offender list and player database, as they are read back from their
// files at a start, in text and JSON, marked as this server's only.
#include "app/local_history.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/league_link.h"
#include "app_test_helpers.h"
#include "stores/banned_player_store.h"
#include "stores/offender_store.h"
#include "stores/player_database.h"

namespace qvr {
namespace {

using apptest::Ip;
using Json = nlohmann::ordered_json;

// 32 characters, as the player list shows them; the stores keep 31.
const std::string LONG_NAME = "A Name Of Thirty-Two Characters!";

// The rig's stores filled, saved and read back by a new engine over the same
// folder, as a restart reads them.
struct LocalRig {
    LocalRig() {
        {
            ScannerEngine& e = *rig.engine;
            const std::vector<std::string> first = {"models/a.tik", "b.pk3"};
            (void)e.offenders().Record("Bad Guy", Ip("10.0.0.22"), first);
            (void)e.offenders().Record("Bad Guy", Ip("10.0.0.31"), std::vector<std::string>{"c.pk3"});
            (void)e.offenders().Record("B4d Guy", Ip("10.0.0.31"), std::vector<std::string>{"d.pk3"});
            (void)e.offenders().Record("Other", Ip("10.0.0.99"), std::vector<std::string>{"x.cfg"});
            (void)e.offenders().Record(LONG_NAME, Ip("10.0.0.77"), std::vector<std::string>{"y.pk3"});
            for (int i = 0; i < 3; ++i) (void)e.playerDatabase().CountVisit("Bad Guy");
            (void)e.playerDatabase().CountVisit("Other");
            (void)e.bannedPlayers().Ban("Bad Guy", Ip("10.0.0.22"), 60, BanKind::ByName);
            (void)e.bannedPlayers().Ban("Clan", Ip("10.0.0.31"), 120, BanKind::ByAddress);
            (void)e.bannedPlayers().Ban("Stranger", Ip("10.0.0.50"), 60, BanKind::ByName);
            EXPECT_EQ(e.playerDatabase().Save(), 0);
        }
        rig.commands.reset();
        rig.control.reset();
        rig.engine.reset();  // writes the ban and offender lists
        EngineServices services;
        services.log = &rig.log;
        services.settings = &rig.settings;
        services.wallClock = &rig.wall;
        services.dataRoot = rig.dir.path();
        rig.engine = std::make_unique<ScannerEngine>(services);
        rig.engine->LoadHistory();
        EXPECT_EQ(rig.engine->bannedPlayers().Load(), 0);
        rig.control = std::make_unique<ScannerControl>(*rig.engine, rig.settings, rig.host);
        rig.commands = std::make_unique<CommandInterpreter>(*rig.engine, *rig.control);
        AddLeagueCommands(*rig.commands, nullptr, &rig.settings, rig.engine.get());
    }
    apptest::CommandRig rig;
};

TEST(LocalHistory, WithoutALeagueHistoryAnswersFromTheStoresOfThisServer) {
    LocalRig local;
    struct Case {
        std::string name;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"Bad Guy",
         {"Bad Guy on this server only:", "Addresses: 10.0.0.22, 10.0.0.31", "Names seen from these addresses:",
          "  B4d Guy, 10.0.0.31, in the offender list", "  Clan, 10.0.0.31, in the ban list", "Visits: 3",
          "Offences:", "  10.0.0.22: models/a.tik, b.pk3", "  10.0.0.31: c.pk3", "Bans:",
          "  Bad Guy, by name, 10.0.0.22, 1 Hour 0 Secs", "  Clan, by address, 10.0.0.31, 2 Hours 0 Secs"}},
        {"Other",
         {"Other on this server only:", "Addresses: 10.0.0.99", "Names seen from these addresses: none", "Visits: 1",
          "Offences:", "  10.0.0.99: x.cfg", "Bans: none"}},
        // Banned by name from no address: the ban, and nothing else.
        {"Stranger",
         {"Stranger on this server only:", "Addresses: 10.0.0.50", "Names seen from these addresses: none",
          "Visits: none", "Offences: none", "Bans:", "  Stranger, by name, 10.0.0.50, 1 Hour 0 Secs"}},
        // The name as the player list shows it finds what the stores keep of it.
        {LONG_NAME,
         {LONG_NAME + " on this server only:", "Addresses: 10.0.0.77", "Names seen from these addresses: none",
          "Visits: none", "Offences:", "  10.0.0.77: y.pk3", "Bans: none"}},
        {"bad guy", {"this server knows nothing of bad guy (this server only)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const apptest::Answer a = local.rig.Run("history " + c.name);
        EXPECT_EQ(a.result, COMMAND_DONE);
        EXPECT_EQ(a.lines, c.lines);
    }

    const apptest::Answer json = local.rig.Run("history Bad Guy", CommandSource::Socket, true);
    ASSERT_EQ(json.lines.size(), 1u);
    const Json j = Json::parse(json.lines[0]);
    EXPECT_EQ(j["name"], "Bad Guy");
    EXPECT_EQ(j["scope"], "this server only");
    EXPECT_EQ(j["addresses"], Json::array({"10.0.0.22", "10.0.0.31"}));
    EXPECT_EQ(j["names"][1], Json({{"name", "Clan"}, {"address", "10.0.0.31"}, {"in", Json::array({"bans"})}}));
    EXPECT_EQ(j["visits"], 3);
    EXPECT_EQ(j["offences"][0]["files"], Json::array({"models/a.tik", "b.pk3"}));
    EXPECT_EQ(j["bans"][1]["kind"], "address");
    EXPECT_EQ(j["bans"][1]["remainingSeconds"], 7200);
    EXPECT_FALSE(j.contains("leftOut"));
}

// An address shared by more names and bans than an answer shows: each part
// is cut, the answer says how many were left out, and JSON counts them.
TEST(LocalHistory, ACrowdedAddressIsCutAndSaysWhatItLeftOut) {
    apptest::CommandRig rig;
    AddLeagueCommands(*rig.commands, nullptr, &rig.settings, rig.engine.get());
    ScannerEngine& e = *rig.engine;
    (void)e.offenders().Record("Host", Ip("10.0.0.5"), std::vector<std::string>{"a.pk3"});
    for (size_t i = 0; i < LOCAL_HISTORY_ROWS + 50; ++i) {
        (void)e.offenders().Record("alias " + std::to_string(i), Ip("10.0.0.5"), std::vector<std::string>{"a.pk3"});
        const std::string address = "10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250);
        (void)e.bannedPlayers().Ban("Host", Ip(address.c_str()), 60, BanKind::ByAddress);
    }
    const apptest::Answer text = rig.Run("history Host");
    EXPECT_EQ(text.result, COMMAND_DONE);
    auto has = [&](const std::string& line) {
        return std::find(text.lines.begin(), text.lines.end(), line) != text.lines.end();
    };
    EXPECT_TRUE(has("  ... and 50 more names not shown"));
    EXPECT_TRUE(has("  ... and 50 more bans not shown"));
    size_t bytes = 0;
    for (const std::string& l : text.lines) bytes += l.size() + 1;
    EXPECT_LE(bytes, LOCAL_HISTORY_ANSWER_BYTES);

    const Json j = Json::parse(rig.Run("history Host", CommandSource::Socket, true).lines.at(0));
    EXPECT_EQ(j["names"].size(), LOCAL_HISTORY_ROWS);
    EXPECT_EQ(j["leftOut"]["names"], 50);
    EXPECT_EQ(j["leftOut"]["bans"], 50);
    EXPECT_EQ(j["leftOut"]["addresses"], 51);
}

}  // namespace
}  // namespace qvr
