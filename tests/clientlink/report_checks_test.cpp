// The settings check, the file check against a game-data database and the
// verdict step, on a session over a socket pair.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>

#include "support/engine_test_access.h"
#include "clientlink/report_checks.h"
#include "clientlink/snapshots.h"
#include "link_fixture.h"
#include "stores/game_data_database.h"
#include "stores/game_data_writer.h"
#include "stores/offender_store.h"

namespace qvr {
namespace {

using test::FileEntry;

// The table pins where a match must sit. ".pk3" counts anywhere in the name, as in zzz.pk3.bak,
// while ".exe" inside a folder name does not. Extensions match in any letter case, but #CODE only
// in capitals. A name in angle brackets is checked only with value 0, and a bare "pk3" without its
// full stop is not checked.
TEST(CheckedFileNames, FollowTheRulesInOrder) {
    struct Case {
        const char* name;
        uint32_t value;
        bool checked;
    } cases[] = {
        {"#CODE", 7, true},           {"#code", 7, false},       {"<x>", 0, true},
        {"<x>", 5, false},            {"autoexec", 0, false},    {"pak0.PK3", 1, true},
        {"maps/x.pk3dir", 1, true},   {"zzz.pk3.bak", 1, true},  {"readme.txt", 1, false},
        {"game.EXE", 1, true},        {"a.dll", 1, true},        {"x.Shader", 1, true},
        {"m.tik", 1, true},           {"t.tga", 1, true},        {"p.jpg", 1, true},
        {"s.scr", 1, true},           {"old.pk", 1, true},       {"pk3", 1, false},
        {"x.jpeg", 1, false},         {"dir.exe/file.cfg", 1, false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsCheckedFileName(c.name, c.value), c.checked) << c.name << " " << c.value;
}

TEST(FileRecords, ReadStopsAtTheEndOfTheReport) {
    std::vector<uint8_t> r = test::MakeFileReport({{"a.pk3", 1, 2}});
    FileRecord rec;
    // The return value is the offset just after the record. The header takes 16 bytes, the name
    // with its terminator 6, the digest 32 and the value 4, so the only record ends at 58, the
    // report's size.
    EXPECT_EQ(ReadFileRecord(r.data(), r.size(), 16, rec), static_cast<long>(r.size()));
    EXPECT_EQ(rec.name, "a.pk3");
    EXPECT_EQ(rec.value, 2u);
    EXPECT_EQ(ReadFileRecord(r.data(), r.size() - 1, 16, rec), 0);  // value cut short
    // Running out of bytes before a terminator counts as a cut-off record, which gives 0 and not
    // the -1 of a name that is too long.
    std::vector<uint8_t> unterminated(40, 'a');
    EXPECT_EQ(ReadFileRecord(unterminated.data(), unterminated.size(), 0, rec), 0);
    // No digest or value follows this name, yet the result is -1: the length of the name is judged
    // before the record is found to be cut short.
    std::vector<uint8_t> longName(300, 'a');
    longName.push_back(0);
    EXPECT_EQ(ReadFileRecord(longName.data(), longName.size(), 0, rec), -1);
}

class ReportChecks : public ::testing::Test {
protected:
    // The player must be in slot 3 before MakeSession, which copies name, address and port from
    // the slot.
    void SetUp() override {
        fx.AddPlayer(3, "Sam", test::Ip(10, 0, 0, 5), 12345);
        LoadReference({{"pak0.pk3", 0x11, 42}, {"Game.exe", 0x22, 7}});
        session = fx.MakeSession(3);
    }
    // May be called again to load a further database, as the random test does. A failed ASSERT in
    // here ends only this helper, and the calling test runs on.
    void LoadReference(const std::vector<FileEntry>& files) {
        std::vector<GameDataEntry> entries;
        for (const FileEntry& f : files) {
            GameDataEntry e;
            e.name = f.name;
            e.digest.fill(f.digestByte);
            e.value = f.value;
            entries.push_back(e);
        }
        std::vector<unsigned char> image;
        ASSERT_EQ(MakeGameDataImage(entries, image), 0);
        ASSERT_EQ(fx.engine->gameData().LoadGameDataMemory(image.data(), image.size(), fx.alerts), 0);
    }
    // Sends a report the way a client does: the first frame goes to
    // HandleReport deciphered, the rest travel enciphered on the socket.
    void Report(std::vector<uint8_t> report) {
        // A report of up to 1024 bytes fits the first frame, and SendEnciphered then has nothing
        // to send.
        size_t first = std::min<size_t>(report.size(), 1024);
        // The continuation frames must be in the socket before HandleReport runs, because it reads
        // them on this same thread. In the other order it would wait for data that nobody is left
        // to send.
        test::SendEnciphered(fx.client, session->cipher, 0, report, first);
        HandleReport(*session, report.data(), first);
    }
    std::vector<uint8_t> ClientReceives() {
        std::vector<uint8_t> types;
        ClientFrame f;
        // Reads until no frame comes for 50 ms, so each call empties the socket and the next one
        // sees only newer frames. `last` keeps its old content when nothing arrives.
        while (test::ReceiveClientFrame(fx.client, f, 50)) {
            types.push_back(f.type);
            last = f;
        }
        return types;
    }

    // `fx` is declared before `session` so that the session, which refers to the engine, is
    // destroyed first.
    test::LinkFixture fx;
    std::unique_ptr<ClientSession> session;
    ClientFrame last;
};

TEST_F(ReportChecks, NamesDifferingOnlyInCaseAreValidButAnotherValueIsNot) {
    // readme.txt is in no reference, but its name is not a checked one, so it does not spoil the
    // result.
    Report(test::MakeFileReport({{"PAK0.PK3", 0x11, 42}, {"game.EXE", 0x22, 7}, {"readme.txt", 0, 0}}));
    EXPECT_EQ(session->fileCheck, 1);
    // A passed file check sends nothing by itself; the client hears of a clean result only through
    // UpdateVerdict.
    EXPECT_TRUE(ClientReceives().empty());

    // Back to no result, so the -1 below can come only from the second report.
    session->fileCheck = 0;
    Report(test::MakeFileReport({{"pak0.pk3", 0x11, 43}}));
    EXPECT_EQ(session->fileCheck, -1);
    EXPECT_TRUE(fx.LogHas("Sam has a invalid File/Hack pak0.pk3! (Player will be kicked from the server)"));
    EXPECT_EQ(ClientReceives(), (std::vector<uint8_t>{MSG_VERDICT_NOT_CLEAN, MSG_INVALID_FILE_LIST}));
    // The list starts with the count, and the result code is at byte 4. Entries of five bytes
    // start at byte 12 with the record's position one byte in, hence 13 for the first entry.
    EXPECT_EQ(ReadU32(last.payload), 1u);
    EXPECT_EQ(last.payload[4], 99);
    EXPECT_EQ(ReadU32(last.payload + 13), 0u);  // position of the first record
}

// A client's file names go into the log with their control bytes shown as
// '?' (one entry, one line); the offender record keeps them as they came.
TEST_F(ReportChecks, FileNamesReachTheLogOnOneLine) {
    // Holds four control bytes: a carriage return, a line feed, an escape and a bell. Each becomes
    // one '?', so the line break shows as two.
    const std::string file = "evil.pk3\r\n31-12-2026 09:00:00 Fake Entry\x1b]0;owned\x07";
    Report(test::MakeFileReport({{file, 0, 0}}));
    EXPECT_TRUE(fx.LogHas("Sam has a invalid File/Hack evil.pk3??31-12-2026 09:00:00 Fake Entry?]0;owned?! (Player "
                          "will be kicked from the server)"))
        << fx.LogText();
    // Log entries are set apart by a line break, so a raw one in a file name would look like the
    // start of another entry.
    EXPECT_FALSE(fx.LogHas("\n31-12-2026"));
    const auto offenders = fx.engine->offenders().Snapshot();
    ASSERT_EQ(offenders.size(), 1u);
    EXPECT_EQ(offenders[0].offendingFiles.view(), file);
}

TEST_F(ReportChecks, ManyInvalidFilesListAHundredAndCountOneCheater) {
    std::vector<FileEntry> files;
    files.push_back({"pak0.pk3", 0x11, 42});  // valid, position 0
    // The valid file takes position 0, so the bad ones are at positions 1 to 150.
    for (int i = 0; i < 150; ++i) files.push_back({"bad" + std::to_string(i) + ".pk3", 0x33, 1});
    std::vector<uint8_t> report = test::MakeFileReport(files);
    ASSERT_GT(report.size(), 1024u);  // needs continuation frames
    // Read before the report is handled, which makes before + 5000 a lower bound for the kick time
    // however long the check takes.
    const uint64_t before = fx.engine->clock().NowMs();
    Report(report);

    EXPECT_EQ(session->fileCheck, -1);
    // However many files fail, the report raises each counter by one.
    EXPECT_EQ(fx.engine->cheatersToday.load(), 1);
    EXPECT_EQ(fx.engine->cheatersTotal.load(), 1);
    EXPECT_EQ(fx.LogCount("Sam has too many invalid files to list"), 1);
    EXPECT_EQ(fx.LogCount("has invalid mohaa files"), 1);
    // The hundred-and-first invalid file brings the "too many" line in place of its own, and the
    // scan stops there.
    EXPECT_EQ(fx.LogCount("has a invalid File/Hack"), 100);
    // Called only to bring `last` to the final frame.
    ClientReceives();
    EXPECT_EQ(last.type, MSG_INVALID_FILE_LIST);
    EXPECT_EQ(last.length, 12u + 5 * 100);
    EXPECT_EQ(ReadU32(last.payload), 100u);
    // The first entry's position is at byte 13 and the hundredth's at 12 + 495 + 1 = 508. They
    // hold 1 and 100 because position 0 was valid.
    EXPECT_EQ(ReadU32(last.payload + 12 + 1), 1u);
    EXPECT_EQ(ReadU32(last.payload + 12 + 5 * 99 + 1), 100u);
    PlayerRecord p = fx.Player(3);
    EXPECT_EQ(p.scanResult, SCAN_BAD);
    EXPECT_EQ(p.kickReason, KICK_FAILED_CHECK);
    EXPECT_GE(p.kickDue, before + 5000);

    // After a failed check further file reports are ignored; settings reports are not.
    Report(test::MakeFileReport({{"bad.pk3", 0, 0}}));
    EXPECT_EQ(fx.engine->cheatersTotal.load(), 1);
    Report(test::MakeCheatReport({}));
    EXPECT_EQ(session->cheatCheck, 1);
}

TEST_F(ReportChecks, SizesOutOfRangeOrBrokenFramesGiveNoResult) {
    auto withSize = [](uint32_t n) {
        std::vector<uint8_t> r(16, 0);
        WriteU32(r.data(), n);
        return r;
    };
    // 15 is one less than the header, 102401 one more than 100 * 1024, and 0x80000000 would be
    // negative if taken as a signed 32-bit number.
    for (uint32_t n : {15u, 102401u, 0x80000000u}) {
        std::vector<uint8_t> r = withSize(n);
        HandleReport(*session, r.data(), r.size());
        EXPECT_EQ(session->fileCheck, 0) << n;
    }
    std::vector<uint8_t> first = withSize(8);  // first frame longer than N
    first.resize(16);
    HandleReport(*session, first.data(), 16);
    EXPECT_EQ(session->fileCheck, 0);

    // A continuation frame that would carry the report past N.
    std::vector<uint8_t> r = withSize(40);
    // With the 16 bytes already in hand these 32 make 48, more than the announced 40. The frame is
    // queued first because HandleReport reads it on this thread.
    test::SendClientFrame(fx.client, 0, std::vector<uint8_t>(32, 0));
    HandleReport(*session, r.data(), r.size());
    EXPECT_EQ(session->fileCheck, 0);
    // A report that was refused leaves no snapshot either.
    EXPECT_FALSE(std::filesystem::exists(fx.folder.Path() + "/snapshots/Sam.qvr"));
}

// A settings report is known by its set of positions, not their sum: nofog
// alone (sum 0) is judged, and 1+2 and 0+3 are two different reports.
TEST_F(ReportChecks, CheatReportsAreBroadcastOncePerDistinctSet) {
    Report(test::MakeCheatReport({0}));
    EXPECT_EQ(session->cheatCheck, -1);
    EXPECT_TRUE(fx.LogText().ends_with("QVRII - Sam was detected using the following cheats: nofog"));
    // Turns the failed check, -1, into a verdict already given, -2. The repeated report below must
    // leave it at -2, or the verdict would be given a second time.
    UpdateVerdict(*session);
    EXPECT_EQ(fx.Player(3).scanResult, SCAN_BAD);
    EXPECT_EQ(session->cheatCheck, -2);
    Report(test::MakeCheatReport({0}));  // the same report again: no broadcast, no change
    EXPECT_EQ(session->cheatCheck, -2);
    EXPECT_EQ(fx.LogCount("was detected using"), 1);

    Report(test::MakeCheatReport({1, 2}));
    EXPECT_TRUE(fx.LogText().ends_with("QVRII - Sam was detected using the following cheats: cheat, r_showSmp"));
    // Set by hand, so the -1 expected next can come only from the new report.
    session->cheatCheck = -2;
    Report(test::MakeCheatReport({0, 3}));  // the same sum, another report
    EXPECT_EQ(session->cheatCheck, -1);
    // One broadcast each for {0}, {1, 2} and {0, 3}; the repeated {0} added none.
    EXPECT_EQ(fx.LogCount("was detected using"), 3);
    EXPECT_TRUE(fx.LogHas("cheats: nofog, r_farplane"));

    // A report without entries between two identical ones: the second is new again.
    Report(test::MakeCheatReport({}));
    EXPECT_EQ(session->cheatCheck, 1);
    Report(test::MakeCheatReport({0, 3}));
    // The empty report in between replaced the remembered set, so {0, 3} counts as new and brings
    // the fourth broadcast.
    EXPECT_EQ(fx.LogCount("was detected using"), 4);
    // Bits beyond a short payload count as clear.
    std::vector<uint8_t> shortReport = test::MakeCheatReport({40});
    // Position 40 is bit 0 of byte 9. Cutting the payload to 8 bytes drops it and leaves only
    // positions 0 to 31, all clear, so the check passes.
    shortReport.resize(8);
    session->cheatCheck = 0;
    HandleReport(*session, shortReport.data(), shortReport.size());
    EXPECT_EQ(session->cheatCheck, 1);
}

// The settings message is said on the server first, then written to the log.
TEST(CheatReportOrder, TheMessageIsSaidBeforeItIsLogged) {
    // Declared before the fixture so that it outlives the engine, which is handed its address.
    ScaledClock clock(20);
    test::LinkFixture fx(&clock);
    fx.AddPlayer(3, "Sam", test::Ip(10, 0, 0, 5), 12345);
    platform::UdpSocket server;
    // Port 0 lets the system pick a free port, which LocalPort then gives to the engine's remote
    // console.
    ASSERT_EQ(server.Bind(test::Ip(127, 0, 0, 1), 0), 0);
    ASSERT_EQ(EngineTestAccess::Rcon(*fx.engine).SetTarget(test::Ip(127, 0, 0, 1), server.LocalPort(), "pw"), 0);
    std::atomic<bool> said{false}, stop{false};
    // Plays the game server on its own thread, because HandleReport runs on the test's thread and
    // the message has to be received meanwhile.
    std::thread answer([&] {
        char buf[4000];
        while (!stop) {
            // The short wait lets the loop notice `stop` within about 5 ms when no packet comes.
            if (server.WaitReadable(5) != platform::WaitResult::Ready) continue;
            platform::Endpoint from;
            long n = server.ReceiveFrom(buf, sizeof buf, &from);
            if (n <= 0 || std::string(buf, static_cast<size_t>(n)).find("was detected using") == std::string::npos)
                continue;
            // Set before the reply goes out, so whoever has received the reply is sure to find it
            // true.
            said = true;
            const std::string reply("\xFF\xFF\xFF\xFF\x01print\nok\n", 14);
            server.SendTo(reply.data(), reply.size(), from);
        }
    });
    // Three outcomes are told apart: -1 when the message was never logged, 0 when it was logged
    // first and 1 when it was said first.
    std::atomic<int> saidWhenLogged{-1};
    int listener = fx.log.Subscribe([&](const std::string& entry, std::time_t) {
        if (entry.find("was detected using") != std::string::npos) saidWhenLogged = said ? 1 : 0;
    });
    std::unique_ptr<ClientSession> session = fx.MakeSession(3);
    std::vector<uint8_t> report = test::MakeCheatReport({14});
    HandleReport(*session, report.data(), report.size());
    // The listener refers to locals of this test, so it is taken off before they go out of scope.
    fx.log.Unsubscribe(listener);
    stop = true;
    // The thread uses `server`, `said` and `stop` and must end before they do; destroying a thread
    // that was not joined would also end the program.
    answer.join();
    EXPECT_EQ(saidWhenLogged.load(), 1);
}

TEST_F(ReportChecks, CleanThenBad) {
    Report(test::MakeFileReport({{"pak0.pk3", 0x11, 42}}));
    UpdateVerdict(*session);
    EXPECT_EQ(session->fileCheck, 1);  // not clean before a settings report
    EXPECT_FALSE(fx.LogHas("is clean"));
    Report(test::MakeCheatReport({}));
    UpdateVerdict(*session);
    // The second call must change nothing: the first moved both checks from 1 to 2, so there is
    // one log line and, below, one frame.
    UpdateVerdict(*session);
    EXPECT_EQ(fx.LogCount("Sam is clean"), 1);
    EXPECT_EQ(session->fileCheck, 2);
    EXPECT_EQ(session->cheatCheck, 2);
    PlayerRecord p = fx.Player(3);
    EXPECT_TRUE(p.foundClean);
    EXPECT_EQ(p.scanResult, SCAN_CLEAN);
    EXPECT_EQ(ClientReceives(), (std::vector<uint8_t>{MSG_VERDICT_CLEAN}));

    const uint64_t before = fx.engine->clock().NowMs();
    // A clean verdict is not final. This report takes the settings check from 2 to failed, and
    // UpdateVerdict then moves it to -2.
    Report(test::MakeCheatReport({14}));
    UpdateVerdict(*session);
    EXPECT_TRUE(fx.LogHas("QVRII - Sam was detected using the following cheats: r_picmip"));
    p = fx.Player(3);
    EXPECT_EQ(p.scanResult, SCAN_BAD);
    EXPECT_TRUE(p.invalidFilesWarning);
    EXPECT_GE(p.kickDue, before + 5000);
    EXPECT_EQ(session->cheatCheck, -2);
    // The clean frame was drained earlier, so only the new verdict is here. Failed settings send
    // no file list.
    EXPECT_EQ(ClientReceives(), (std::vector<uint8_t>{MSG_VERDICT_NOT_CLEAN}));
}

// Each failed check raises one CheatFound with its names and adds them to the
// player's offender record.
TEST_F(ReportChecks, FailedChecksAreReportedWithTheirNamesAndRecorded) {
    std::vector<EngineEvent> seen;
    const int id = fx.engine->AddEventListener([&](const EngineEvent& e) { seen.push_back(e); });
    Report(test::MakeFileReport({{"bad1.pk3", 0, 0}, {"pak0.pk3", 0x11, 42}, {"bad2.dll", 0, 0}}));
    Report(test::MakeCheatReport({0, 14}));
    // Positions become bits, so their order in the vector makes no difference to the payload.
    Report(test::MakeCheatReport({14, 0}));  // the same settings: not broadcast, not raised again
    // Removed before the first ASSERT, which could return from the test while the listener still
    // refers to `seen`.
    fx.engine->RemoveEventListener(id);

    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].kind, EngineEventKind::CheatFound);
    EXPECT_EQ(seen[0].cheat, CheatKind::InvalidFiles);
    // The valid pak0.pk3 between the two bad files is left out, and the names keep the order of
    // the report.
    EXPECT_EQ(seen[0].names, (std::vector<std::string>{"bad1.pk3", "bad2.dll"}));
    EXPECT_EQ(seen[0].name, "Sam");
    EXPECT_EQ(seen[0].slot, 3);
    EXPECT_EQ(seen[0].address, test::Ip(10, 0, 0, 5));
    EXPECT_EQ(seen[0].port, 12345);
    EXPECT_EQ(seen[1].cheat, CheatKind::ForbiddenSettings);
    EXPECT_EQ(seen[1].names, (std::vector<std::string>{"nofog", "r_picmip"}));
    // Both flags are set by the reports alone; UpdateVerdict is not called in this test.
    EXPECT_EQ(fx.Player(3).failedChecks, FAILED_FILE_CHECK | FAILED_SETTINGS_CHECK);

    const auto offenders = fx.engine->offenders().Snapshot();
    ASSERT_EQ(offenders.size(), 1u);
    EXPECT_EQ(offenders[0].name.view(), "Sam");
    EXPECT_EQ(offenders[0].address, test::Ip(10, 0, 0, 5));
    // The settings report adds its names to those the file report left in the same record.
    EXPECT_EQ(offenders[0].offendingFiles.view(), "bad1.pk3, bad2.dll, nofog, r_picmip");
}

// Random reports get the messages, list and outcome of judging one record
// after another by a plain scan of the reference records: names in any letter
// case, names in two databases with different digests and values, names not
// checked, wrong values and digests, too many invalid files, a name too long
// somewhere, record counts above and below the records there and a report
// cut off inside a record.
TEST_F(ReportChecks, RandomReportsAreJudgedAsOneRecordAfterAnother) {
    // Comes on top of the database from SetUp, so pak0.pk3 now has two accepted pairs: digest 0x11
    // with 42 and 0x33 with 1.
    LoadReference({{"pak0.pk3", 0x33, 1}, {"maps/DM1.pk3dir", 0x44, 0}, {"<x>", 0x55, 0}, {"#CODE", 0x66, 9}});
    // The fixed seed repeats the same rounds on every run. The standard leaves the distribution's
    // mapping to each library, so another library may produce other rounds.
    std::mt19937 rng(4242);
    // Gives 0 to n - 1 and needs n to be at least 1, because 0 - 1 wraps round. This is why picks
    // among the records are guarded by count > 0.
    auto pick = [&rng](unsigned n) { return std::uniform_int_distribution<unsigned>(0, n - 1)(rng); };
    // Repeats the entries of both databases and must be kept in step with SetUp and the call
    // above.
    const std::vector<FileEntry> known = {{"pak0.pk3", 0x11, 42},      {"Game.exe", 0x22, 7},  {"pak0.pk3", 0x33, 1},
                                          {"maps/DM1.pk3dir", 0x44, 0}, {"<x>", 0x55, 0},       {"#CODE", 0x66, 9}};
    const char* others[] = {"readme.txt", "autoexec", "<y>", "#code", "x.Shader", "zzz.PK3.bak", "a.dll", "pk3"};
    auto randomCase = [&](std::string n) {
        for (char& c : n)
            if (pick(2)) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : (c >= 'A' && c <= 'Z' ? c + 32 : c));
        return n;
    };
    const std::string sam = "Sam";
    int passed = 0, tooManyRounds = 0, longNameRounds = 0;
    for (int round = 0; round < 40; ++round) {
        std::vector<FileEntry> files;
        // About a quarter of the rounds get 150 to 299 records, enough to pass the limit of a
        // hundred invalid files; the others get 0 to 29.
        const unsigned count = pick(4) == 0 ? 150 + pick(150) : pick(30);
        // 0 leaves every record as it is known and 4 alters each one.
        const unsigned badShare = pick(5);  // in quarters
        for (unsigned i = 0; i < count; ++i) {
            FileEntry f = known[pick(static_cast<unsigned>(known.size()))];
            if (pick(4) < badShare) {
                switch (pick(3)) {
                    // The mask is 1 to 3 and never 0, so the value always changes, for example 42
                    // to 43. A name in angle brackets thereby stops being checked, and such a
                    // record passes.
                    case 0: f.value ^= 1 + pick(3); break;
                    case 1: f.digestByte ^= 0x80; break;
                    default: f.name = others[pick(8)]; f.value = pick(2) ? 0 : 5; break;
                }
            }
            // #CODE keeps its capitals because in any other letter case it would not be checked.
            if (f.name != "#CODE") f.name = randomCase(f.name);
            files.push_back(f);
        }
        if (count > 0 && pick(4) == 0)  // 254 .. 263 characters
            files[pick(count)].name = std::string(250 + pick(10), 'q') + ".pk3";
        std::vector<uint8_t> report = test::MakeFileReport(files);
        if (count > 0 && pick(5) == 0) {  // cut off inside the last record
            // Takes off 1 to 37 bytes. Terminator, digest and value alone make 37 and each name
            // has at least one character, so the cut stays within the last record.
            report.resize(report.size() - 1 - pick(37));
            // The size field must follow the cut, or HandleReport would wait for bytes that are
            // not sent.
            WriteU32(report.data(), static_cast<uint32_t>(report.size()));
        }
        // Announces either one to five records too many or any number from 0 up to the real count,
        // in which case the records after it go unread.
        if (pick(5) == 0) WriteU32(report.data() + 4, pick(2) ? count + 1 + pick(5) : pick(count + 1));

        // The model: each record read and looked up in turn.
        std::vector<std::string> lines;
        std::vector<uint32_t> positions;
        std::vector<std::string> names;
        size_t offset = FILE_REPORT_HEADER_SIZE;
        for (uint32_t i = 0; i < ReadU32(report.data() + 4); ++i) {
            FileRecord rec;
            const long next = ReadFileRecord(report.data(), report.size(), offset, rec);
            // A name that is too long ends the scan with its own log line but is no invalid file.
            // Bad records found before it still fail the check.
            if (next < 0) {
                lines.push_back("Image Sent was currupt!");
                ++longNameRounds;
                break;
            }
            // A record that is cut off ends the scan without a log line.
            if (next == 0) break;
            offset = static_cast<size_t>(next);
            if (!IsCheckedFileName(rec.name, rec.value) ||
                fx.engine->gameData().FindAllowedFileByScan(rec.name, rec.value, rec.digest))
                continue;
            // Tested before the record is added, so exactly a hundred invalid files give no "too
            // many" line; the next one does.
            if (positions.size() == 100) {
                lines.push_back(sam + " has too many invalid files to list");
                ++tooManyRounds;
                break;
            }
            if (positions.empty())
                lines.push_back(sam + " has invalid mohaa files which do not correspond to major league rules (Player "
                                      "Will Be Removed From This Server)");
            // The position counts all records of the report, including valid and unchecked ones.
            positions.push_back(i);
            names.emplace_back(rec.name);
            lines.push_back(sam + " has a invalid File/Hack " + std::string(rec.name) +
                            "! (Player will be kicked from the server)");
        }

        const std::string what = "round " + std::to_string(round);
        // The log runs on through all rounds, so only the text added after this point is compared.
        const size_t logBefore = fx.LogText().size();
        const int cheatersBefore = fx.engine->cheatersTotal.load();
        std::vector<std::vector<std::string>> reported;
        const int id = fx.engine->AddEventListener([&](const EngineEvent& e) {
            if (e.kind == EngineEventKind::CheatFound) reported.push_back(e.names);
        });
        // After a failed round the session would ignore the next file report.
        session->fileCheck = 0;
        Report(report);
        fx.engine->RemoveEventListener(id);
        // The log text puts a line break in front of each entry, which the expected text has to
        // copy.
        std::string expectedLog;
        for (const std::string& l : lines) expectedLog += "\r\n" + l;
        ASSERT_EQ(fx.LogText().substr(logBefore), expectedLog) << what;
        EXPECT_EQ(fx.engine->cheatersTotal.load() - cheatersBefore, positions.empty() ? 0 : 1) << what;
        EXPECT_EQ(session->fileCheck, positions.empty() ? 1 : -1) << what;
        EXPECT_EQ(reported, positions.empty() ? std::vector<std::vector<std::string>>{}
                                              : std::vector<std::vector<std::string>>{names})
            << what;
        const std::vector<uint8_t> frames = ClientReceives();
        if (positions.empty()) {
            EXPECT_TRUE(frames.empty()) << what;
            ++passed;
            continue;
        }
        ASSERT_EQ(frames, (std::vector<uint8_t>{MSG_VERDICT_NOT_CLEAN, MSG_INVALID_FILE_LIST})) << what;
        ASSERT_EQ(last.length, 12u + 5 * positions.size()) << what;
        EXPECT_EQ(ReadU32(last.payload), positions.size()) << what;
        for (size_t k = 0; k < positions.size(); ++k)
            ASSERT_EQ(ReadU32(last.payload + 12 + 5 * k + 1), positions[k]) << what << " entry " << k;
    }
    // Each way a scan ends came up.
    EXPECT_GT(passed, 0);
    EXPECT_LT(passed, 40);
    EXPECT_GT(tooManyRounds, 0);
    EXPECT_GT(longNameRounds, 0);
}

TEST_F(ReportChecks, APlayerWhoLeftDuringTheCheckGetsNoResult) {
    {
        // The session still holds port 12345 from MakeSession, so slot and session no longer
        // match.
        fx.engine->LeaseTable()[3].port = 999;  // the slot now holds another connection
    }
    Report(test::MakeFileReport({{"bad.pk3", 0, 0}}));
    // The file would fail the check, yet the result stays at 0 and the player in the slot is not
    // marked.
    EXPECT_EQ(session->fileCheck, 0);
    EXPECT_TRUE(ClientReceives().empty());
    EXPECT_EQ(fx.Player(3).scanResult, SCAN_NONE);
}

TEST_F(ReportChecks, SnapshotHoldsTheRecordsAfterAHeader) {
    std::vector<uint8_t> report = test::MakeFileReport({{"pak0.pk3", 0x11, 42}, {"x.txt", 0, 9}});
    Report(report);
    std::vector<uint8_t> snap = test::ReadFileBytes(fx.folder.Path() + "/snapshots/Sam.qvr");
    // The report's 16 header bytes give way to 35: 27 of text and two numbers of 4 each. This
    // makes the snapshot 19 bytes longer.
    ASSERT_EQ(snap.size(), report.size() + 19);
    EXPECT_EQ(std::string(snap.begin(), snap.begin() + 27), "QVR-KXAMTDBv0.4            ");
    // This is the size of the report, not of the snapshot file.
    EXPECT_EQ(ReadU32(snap.data() + 27), report.size());
    EXPECT_EQ(ReadU32(snap.data() + 31), 2u);
    EXPECT_TRUE(std::equal(report.begin() + 16, report.end(), snap.begin() + 35));
}

TEST_F(ReportChecks, SnapshotFailureAlertsOnceUntilAWriteSucceeds) {
    // A plain file with the folder's name makes the snapshot fail whatever rights the test runs
    // with. The stream is a temporary, so the file is closed at the end of the statement.
    std::ofstream(fx.folder.Path() + "/snapshots") << "a file where the folder should be";
    std::vector<uint8_t> report = test::MakeFileReport({{"pak0.pk3", 0x11, 42}});
    Report(report);
    session->fileCheck = 0;
    Report(report);
    EXPECT_EQ(session->fileCheck, 1);  // the check goes on without a snapshot
    // Both failures are logged, but only the first raises an alert.
    EXPECT_EQ(fx.alerts.Texts(), std::vector<std::string>{"Failed to create snapshot"});
    EXPECT_EQ(fx.LogCount("Failed to create snapshot"), 2);
    std::filesystem::remove(fx.folder.Path() + "/snapshots");
    Report(report);  // written again: the next failure alerts again
    // The folder now holds a snapshot, and plain remove would fail on a folder that is not empty.
    std::filesystem::remove_all(fx.folder.Path() + "/snapshots");
    std::ofstream(fx.folder.Path() + "/snapshots") << "x";
    Report(report);
    // The write that succeeded in between allowed a second alert.
    EXPECT_EQ(fx.alerts.Texts().size(), 2u);
}

// Both filters turn slashes, colons and the other listed characters into one underscore each; only
// the snapshot filter does so with the full stop. "../x" therefore keeps its full stops in a
// screenshot name but loses the slash, and stays a single file name.
TEST(SnapshotNames, FiltersDifferForTheFullStop) {
    EXPECT_EQ(FilterScreenshotName("a/b:c"), "a_b_c");
    EXPECT_EQ(FilterSnapshotName("a/b:c"), "a_b_c");
    EXPECT_EQ(FilterScreenshotName("ver1.2"), "ver1.2");
    EXPECT_EQ(FilterSnapshotName("ver1.2"), "ver1_2");
    EXPECT_EQ(FilterSnapshotName("\\*?\"<>|"), "_______");
    EXPECT_EQ(FilterScreenshotName("../x"), ".._x");
}

}  // namespace
}  // namespace qvr
