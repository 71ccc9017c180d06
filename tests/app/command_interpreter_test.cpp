// The one command table of qvrscannerd: every command's answer and result,
// the JSON forms, the actor given to listeners, the host's additions, quit's
// rule on the socket, and unban taking NAME's own ban.
#include "app/command_interpreter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app_test_helpers.h"
#include "stores/banned_player_store.h"

namespace qvr {
namespace {

using apptest::CommandRig;
using apptest::Ip;
using Json = nlohmann::ordered_json;

// One rig serves all the cases, so each command meets what the earlier ones left behind, and the
// final checks on the player row look at the sum of them.
TEST(CommandInterpreter, AnswersAndResultsOfEveryCommand) {
    CommandRig rig;
    rig.AddPlayer(3, "Some One", "10.0.0.21");
    rig.AddPlayer(5, "Bad Guy", "10.0.0.22", 75);
    const std::string usage = rig.commands->UsageLine();
    EXPECT_EQ(usage,
              "usage: say TEXT | kick NAME | ban NAME [MINUTES] | unban NAME | bans | players | kill NAME | "
              "screenshot NAME | status | quit");
    struct Case {
        const char* line;
        int result;
        std::vector<std::string> lines;
    };
    // The order matters: "bans" lists what the two ban lines stored, and the second "unban Gone
    // Player" fails because the first one took the ban away. A leading space or a word after
    // "players" gives the usage line, and names match by case. Without minutes a ban runs 1440,
    // which is 86400 seconds and reads "1 Day 0 Secs" because the rig's clock stands still. Gone
    // Player is not in the table, so that ban carries 0.0.0.0.
    const Case cases[] = {
        {"", COMMAND_DONE, {}},
        {"dance", COMMAND_USAGE, {usage}},
        {"say", COMMAND_USAGE, {usage}},
        {"players now", COMMAND_USAGE, {usage}},
        {" kick Some One", COMMAND_USAGE, {usage}},
        {"players", COMMAND_DONE, {"3, Some One, 10.0.0.21, 40, not scanned", "5, Bad Guy, 10.0.0.22, 75, not scanned"}},
        {"kick Nobody", COMMAND_FAILED, {"no player named Nobody on the server"}},
        {"kick some one", COMMAND_FAILED, {"no player named some one on the server"}},
        {"kill Some One", COMMAND_DONE, {"kill requested for Some One"}},
        {"screenshot Some One", COMMAND_DONE, {"screenshot requested for Some One"}},
        {"kick Some One", COMMAND_DONE, {"kick requested for Some One"}},
        // No server to kick on: the ban is stored and confirmed all the same.
        {"ban Bad Guy", COMMAND_DONE, {"banned Bad Guy (10.0.0.22) for 1440 minutes"}},
        {"ban Gone Player 60", COMMAND_DONE, {"banned Gone Player (0.0.0.0) for 60 minutes"}},
        {"bans", COMMAND_DONE, {"Bad Guy, 10.0.0.22, 1 Day 0 Secs", "Gone Player, 0.0.0.0, 1 Hour 0 Secs"}},
        {"unban Gone Player", COMMAND_DONE, {"unbanned Gone Player"}},
        {"unban Gone Player", COMMAND_FAILED, {"Gone Player is not banned"}},
        {"say hello", COMMAND_FAILED, {"say got no reply"}},  // nothing to say it on
    };
    for (const Case& c : cases) {
        // Names the command in a failure message, as the expectations below are the same lines for
        // every case.
        SCOPED_TRACE(c.line);
        apptest::Answer a = rig.Run(c.line);
        EXPECT_EQ(a.result, c.result);
        EXPECT_EQ(a.lines, c.lines);
    }
    // Slot 3 is Some One. With no game server or client at hand, kill, screenshot and kick show
    // only as requests on the row, and the kick is due at once.
    const PlayerRecord r = rig.engine->PlayerRows()[3];
    EXPECT_TRUE(r.killRequested);
    EXPECT_TRUE(r.screenshotRequested);
    EXPECT_EQ(r.kickReason, KICK_NO_CLIENT);
    EXPECT_EQ(r.kickDue, DUE_AT_ONCE);
}

// A change of the ban list that the file does not get is answered as done
// but not saved, and fails; the ban is in force all the same.
TEST(CommandInterpreter, BanAndUnbanThatCannotBeSavedSayNotSaved) {
    CommandRig rig;
    rig.AddPlayer(5, "Bad Guy", "10.0.0.22");
    std::filesystem::remove_all(rig.dir.File("DB"));
    // A plain file now stands where the DB directory was, so nothing can be written beneath it.
    // The rig is made first, so its engine starts up with the directory still in its normal state.
    std::ofstream(rig.dir.File("DB")) << "in the way\n";
    struct Case {
        const char* line;
        int result;
        std::string line0;
    };
    // The second unban shows that the first one took effect in memory although it answered failed:
    // the ban is no longer there to remove. It therefore gets the plain "is not banned" answer
    // without the words about saving.
    const Case cases[] = {
        {"ban Bad Guy", COMMAND_FAILED,
         "banned Bad Guy (10.0.0.22) for 1440 minutes, but not saved: the ban file cannot be written"},
        {"unban Bad Guy", COMMAND_FAILED, "unbanned Bad Guy, but not saved: the ban file cannot be written"},
        {"unban Bad Guy", COMMAND_FAILED, "Bad Guy is not banned"},
        {"ban Gone 5", COMMAND_FAILED, "banned Gone (0.0.0.0) for 5 minutes, but not saved: the ban file cannot be written"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        apptest::Answer a = rig.Run(c.line);
        EXPECT_EQ(a.result, c.result);
        EXPECT_EQ(a.lines, std::vector<std::string>{c.line0});
    }
    // The last case's ban holds without a file behind it. Address 0 is what a ban gets for a
    // player who is not in the table.
    EXPECT_TRUE(rig.engine->bannedPlayers().IsBanned("Gone", 0));
    // The kick that came with the first ban still stands on slot 5, even though the unban after it
    // succeeded in memory.
    EXPECT_EQ(rig.engine->PlayerRows()[5].kickReason, KICK_BANNED);
}

// An address ban that shares the player's address comes first in the list;
// "unban NAME" must take NAME's own by-name ban, not that one.
TEST(CommandInterpreter, UnbanRemovesTheNamesOwnBanAndLeavesAnAddressBan) {
    CommandRig rig;
    BannedPlayerStore& bans = rig.engine->bannedPlayers();
    // Made first and for longer, on the same address as Foo's ban, so a lookup by address, or one
    // taking the first match, would remove the wrong entry.
    EXPECT_TRUE(bans.Ban("Whole Clan", Ip("10.0.0.5"), 600, BanKind::ByAddress).ok());
    EXPECT_TRUE(bans.Ban("Foo", Ip("10.0.0.5"), 60).ok());
    apptest::Answer a = rig.Run("unban Foo");
    EXPECT_EQ(a.result, COMMAND_DONE);
    EXPECT_EQ(a.lines, std::vector<std::string>{"unbanned Foo"});
    EXPECT_FALSE(bans.IsBanned("Foo", Ip("10.9.9.9")));
    EXPECT_TRUE(bans.IsBanned("Somebody", Ip("10.0.0.5")));
    // Stops the test on a wrong count, since the next line reads the first entry of the list.
    ASSERT_EQ(bans.Count(), 1u);
    EXPECT_EQ(bans.Snapshot()[0].kind, BanKind::ByAddress);
    // The address ban is no ban of the name "Whole Clan".
    EXPECT_EQ(rig.Run("unban Whole Clan").result, COMMAND_FAILED);
    EXPECT_EQ(bans.Count(), 1u);
}

TEST(CommandInterpreter, JsonAnswersAreOneDocumentEvenForBytesThatAreNoUtf8) {
    CommandRig rig;
    // A lone 0xff byte can never be part of UTF-8. The JSON answer must carry it as U+FFFD, the
    // bytes ef bf bd, or the parse below would fail.
    rig.AddPlayer(0, "^1Red\xff", "10.0.0.7");
    // The quotes in the name check that the answer escapes them; unescaped they would end the JSON
    // string early.
    EXPECT_TRUE(rig.engine->bannedPlayers().Ban("Bad \"Guy\"", Ip("10.0.0.8"), 60).ok());

    apptest::Answer players = rig.Run("players", CommandSource::Socket, true);
    ASSERT_EQ(players.lines.size(), 1u);
    Json p = Json::parse(players.lines[0]);
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0]["slot"], 0);
    EXPECT_EQ(p[0]["name"], "^1Red\xef\xbf\xbd");
    EXPECT_EQ(p[0]["address"], "10.0.0.7");
    EXPECT_EQ(p[0]["ping"], 40);
    EXPECT_EQ(p[0]["scan"], "not scanned");
    EXPECT_EQ(p[0]["client"], false);

    // at(0) throws on an empty answer, which fails the test instead of reading past the end.
    Json b = Json::parse(rig.Run("bans", CommandSource::Socket, true).lines.at(0));
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0]["name"], "Bad \"Guy\"");
    EXPECT_EQ(b[0]["kind"], "name");
    // 60 minutes are exactly 3600 seconds here, with no tolerance needed, because the wall clock
    // is frozen.
    EXPECT_EQ(b[0]["remainingSeconds"], 3600);

    Json s = Json::parse(rig.Run("status", CommandSource::Socket, true).lines.at(0));
    EXPECT_EQ(s["state"], "offline");
    // The row put in slot 0 by hand does not count: without a server that answers, status reports
    // no players, and the uptime is null rather than 0.
    EXPECT_EQ(s["players"], 0);
    EXPECT_TRUE(s["uptimeSeconds"].is_null());
    EXPECT_TRUE(s.contains("cheatersTotal"));

    // Without a JSON form of its own: the result and the text lines.
    Json k = Json::parse(rig.Run("kick Nobody", CommandSource::Socket, true).lines.at(0));
    // Compared as parsed documents, so spacing does not matter. The order of the keys does,
    // because ordered_json keeps objects in the order they were written.
    EXPECT_EQ(k, Json::parse(R"({"result":"failed","lines":["no player named Nobody on the server"]})"));
    Json u = Json::parse(rig.Run("dance", CommandSource::Socket, true).lines.at(0));
    EXPECT_EQ(u["result"], "usage");
}

TEST(CommandInterpreter, HostCommandsStatusSectionsAndActionsWithTheirActor) {
    CommandRig rig;
    rig.AddPlayer(2, "Some One", "10.0.0.21");
    // The handler gives both forms of its answer, and the caller's json flag decides which one
    // comes back: the runs of "history Foo" below get the text line first and then the document.
    rig.commands->AddCommand({"history", "history NAME", true, [](CommandCall& c) {
                                  c.Line("no history for " + c.args());
                                  c.Json(Json{{"name", c.args()}, {"changes", Json::array()}});
                                  return COMMAND_DONE;
                              }});
    rig.commands->AddStatusSection([](StatusReport& r) {
        r.lines.push_back("League: connected");
        r.fields["league"] = "connected";
    });
    std::vector<OperatorAction> actions;
    rig.commands->AddActionListener([&](const OperatorAction& a) { actions.push_back(a); });
    std::vector<std::string> banActors;
    // Listens on the ban list itself, beside the interpreter's action listener. A kick changes no
    // ban, so this one hears two actors where the other hears three.
    rig.engine->bannedPlayers().AddListener([&](const BanChangeEvent& e) { banActors.push_back(e.actor.Text()); });

    // A command the host adds goes in before quit, which stays last in the usage line.
    EXPECT_NE(rig.commands->UsageLine().find("| history NAME | quit"), std::string::npos);
    EXPECT_EQ(rig.Run("history Foo").lines, std::vector<std::string>{"no history for Foo"});
    EXPECT_EQ(Json::parse(rig.Run("history Foo", CommandSource::Socket, true).lines.at(0))["name"], "Foo");

    apptest::Answer status = rig.Run("status");
    ASSERT_FALSE(status.lines.empty());
    EXPECT_EQ(status.lines.front(), "Server: Mohaa Server @ 127.0.0.1:12203");
    EXPECT_EQ(status.lines.back(), "League: connected");
    // Looked for anywhere in the answer, as only the first line and the host's added last line
    // have a fixed place here.
    EXPECT_NE(std::find(status.lines.begin(), status.lines.end(), "State: Offline"), status.lines.end());
    EXPECT_EQ(Json::parse(rig.Run("status", CommandSource::Socket, true).lines.at(0))["league"], "connected");

    // The trailing number is split off the name: target "Some One", minutes 30. The address in the
    // action comes from the player's row, as the command line does not give one.
    rig.Run("ban Some One 30", CommandSource::Socket, false, "alice");
    // Run's defaults apply, standard input and an empty actor, so the action is signed "stdin".
    rig.Run("kick Some One");
    rig.Run("unban Some One", CommandSource::Socket, false, "bob");
    rig.Run("kick Nobody", CommandSource::Socket, false, "carol");  // not done: no action
    // Four commands ran and three were done; the count is asserted because the lines below index
    // the list.
    ASSERT_EQ(actions.size(), 3u);
    EXPECT_EQ(actions[0].command, "ban");
    EXPECT_EQ(actions[0].target, "Some One");
    EXPECT_EQ(actions[0].address, Ip("10.0.0.21"));
    EXPECT_EQ(actions[0].minutes, 30u);
    EXPECT_EQ(actions[0].actor.kind, BanActorKind::SocketUser);
    EXPECT_EQ(actions[0].actor.Text(), "alice");
    EXPECT_EQ(actions[1].command, "kick");
    EXPECT_EQ(actions[1].actor.Text(), "stdin");
    EXPECT_EQ(actions[2].command, "unban");
    EXPECT_EQ(actions[2].actor.Text(), "bob");
    // The ban list's own listeners name the same actors.
    EXPECT_EQ(banActors, (std::vector<std::string>{"alice", "bob"}));
}

TEST(CommandInterpreter, QuitOnTheSocketOnlyWhenAllowed) {
    struct Case {
        CommandSource source;
        bool allowedOnSocket;
        int result;
        bool quits;
        std::vector<std::string> lines;
    };
    const std::string refused =
        "quit is not taken on the control socket (CONTROLQUIT=0); stop the service with systemctl";
    // The switch concerns the socket only: standard input quits even with it off, and without a
    // word, while the socket gets "stopping" or the refusal.
    const Case cases[] = {
        {CommandSource::Stdin, false, COMMAND_DONE, true, {}},
        {CommandSource::Socket, false, COMMAND_FAILED, false, {refused}},
        {CommandSource::Socket, true, COMMAND_DONE, true, {"stopping"}},
    };
    for (const Case& c : cases) {
        // A fresh rig for each case, so that no quit handler or earlier quit carries over.
        CommandRig rig;
        int quits = 0;
        // The handler only counts, so the test runs on after quit, and a handler called twice
        // would show as well as one not called.
        rig.commands->SetQuit([&quits] { ++quits; }, c.allowedOnSocket);
        apptest::Answer a = rig.Run("quit", c.source);
        EXPECT_EQ(a.result, c.result);
        EXPECT_EQ(quits, c.quits ? 1 : 0);
        EXPECT_EQ(a.lines, c.lines);
    }
}

}  // namespace
}  // namespace qvr
