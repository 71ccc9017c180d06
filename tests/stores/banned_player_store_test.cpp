// BannedPlayerStore: bans, extension, removal, expiry, persistence, and the
// index against the plain walk.
#include "stores/banned_player_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <thread>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/socket.h"
#include "store_test_helpers.h"

namespace qvr {
namespace {

using store_test::FakeWallClock;
using store_test::ReadBytes;
using store_test::TempDir;

constexpr std::time_t T0 = 1700000000;  // some day in 2023

uint32_t Ip(const char* dotted) {
    uint32_t a = 0;
    EXPECT_TRUE(platform::ParseAddress(dotted, &a));
    return a;
}

class BannedStoreTest : public ::testing::Test {
protected:
    TempDir dir;
    FakeWallClock wall{T0};
    std::vector<std::string> logLines;
    std::unique_ptr<BannedPlayerStore> store = MakeStore();

    std::unique_ptr<BannedPlayerStore> MakeStore() {
        return std::make_unique<BannedPlayerStore>(dir.path() + "/DB", wall,
                                                   [this](std::string_view l) { logLines.emplace_back(l); });
    }
    std::string Remaining(size_t index) {
        auto list = store->Snapshot();
        return index < list.size() ? RemainingText(list[index].end, store->Now()) : "(none)";
    }
    // A file written as an older run would have left it.
    void WriteFile(const std::vector<BanRecord>& records) {
        std::vector<uint8_t> plain(records.size() * BAN_RECORD_SIZE);
        for (size_t i = 0; i < records.size(); ++i) EncodeBanRecord(records[i], &plain[i * BAN_RECORD_SIZE]);
        std::filesystem::create_directories(dir.path() + "/DB");
        ASSERT_EQ(WriteRecordFile(store->FilePath(), BAN_RECORD_SIZE, plain), RECORD_FILE_OK);
    }
};

TEST_F(BannedStoreTest, RecordBytesAreLaidOutAsStored) {
    BanRecord r;
    r.name = "Pl@yer";
    r.kind = BanKind::ByAddress;
    r.address = Ip("10.20.30.40");
    r.start = 0x01020304;
    r.end = 0xA0B0C0D0;
    uint8_t bytes[BAN_RECORD_SIZE];
    EncodeBanRecord(r, bytes);
    std::vector<uint8_t> expected(BAN_RECORD_SIZE, 0);
    std::memcpy(&expected[4], "Pl@yer", 6);
    expected[36] = 2;
    const uint8_t tail[] = {10, 20, 30, 40, 0x04, 0x03, 0x02, 0x01, 0xD0, 0xC0, 0xB0, 0xA0};
    std::memcpy(&expected[40], tail, sizeof tail);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + BAN_RECORD_SIZE), expected);

    // A name field with no zero byte reads as its first 31 characters.
    std::memset(bytes + 4, 'x', 32);
    EXPECT_EQ(DecodeBanRecord(bytes).name.view(), std::string(31, 'x'));
    EXPECT_EQ(DecodeBanRecord(bytes).address, r.address);
    EXPECT_EQ(DecodeBanRecord(bytes).end, r.end);
}

TEST_F(BannedStoreTest, BanOfABannedNameOnlyChangesItsEnd) {
    EXPECT_TRUE(store->Ban("alpha", Ip("1.1.1.1"), BAN_MINUTES_FOREVER).ok());
    EXPECT_TRUE(store->Ban("beta", Ip("2.2.2.2"), BAN_MINUTES_TODAY).ok());
    const uint32_t start = store->Now();
    wall.Advance(100);
    EXPECT_TRUE(store->Ban("alpha", Ip("9.9.9.9"), BAN_MINUTES_TODAY).ok());  // "For Today" shortens the forever ban

    auto list = store->Snapshot();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].name.view(), "alpha");
    EXPECT_EQ(list[0].address, Ip("1.1.1.1"));
    EXPECT_EQ(list[0].start, start);
    EXPECT_EQ(list[0].end, store->Now() + 86400);
    EXPECT_EQ(list[1].name.view(), "beta");
}

TEST_F(BannedStoreTest, RemainingTimeAndExpiry) {
    EXPECT_TRUE(store->Ban("today", Ip("1.2.3.4"), BAN_MINUTES_TODAY).ok());
    EXPECT_TRUE(store->Ban("forever", Ip("1.2.3.5"), BAN_MINUTES_FOREVER).ok());
    wall.Advance(1);
    EXPECT_EQ(Remaining(0), "23 Hours 59 Mins 59 Secs");
    EXPECT_EQ(Remaining(1), "Banned Forever");
    EXPECT_TRUE(store->IsBanned("today", 0));

    wall.Advance(86399 - 1);  // exactly one second left
    EXPECT_EQ(Remaining(0), "1 Sec");
    EXPECT_TRUE(store->IsBanned("today", 0));
    wall.Advance(1);  // the end is now: no longer in force
    EXPECT_FALSE(store->IsBanned("today", 0));
    EXPECT_EQ(Remaining(0), "Expired");
    wall.Advance(100000);
    EXPECT_EQ(Remaining(0), "Expired");
    EXPECT_EQ(store->Count(), 2u);  // stays listed until removed
    EXPECT_TRUE(store->IsBanned("forever", 0));

    // A new ban revives the expired record.
    EXPECT_TRUE(store->Ban("today", 0, 10).ok());
    EXPECT_TRUE(store->IsBanned("today", 0));
    EXPECT_EQ(Remaining(0), "10 Mins 0 Secs");
}

TEST_F(BannedStoreTest, SetDurationForeverFromTheListing) {
    EXPECT_TRUE(store->Ban("p", Ip("5.5.5.5"), 1).ok());
    const uint32_t start = store->Snapshot()[0].start;
    wall.Advance(120);
    EXPECT_FALSE(store->IsBanned("p", 0));
    ASSERT_TRUE(store->SetDuration("p", Ip("5.5.5.5"), SET_DURATION_FOREVER));
    EXPECT_EQ(store->Snapshot()[0].end, store->Now() + 999999999u);
    EXPECT_EQ(store->Snapshot()[0].start, start);
    EXPECT_EQ(Remaining(0), "Banned Forever");
    EXPECT_TRUE(store->IsBanned("p", 0));

    ASSERT_TRUE(store->SetDuration("p", 0, 2));
    EXPECT_EQ(Remaining(0), "2 Mins 0 Secs");
    EXPECT_FALSE(store->SetDuration("nobody", Ip("7.7.7.7"), 5));
}

// Ends are held at the top of the 32-bit clock instead of wrapping, so long
// bans stay in force whatever the minute count and however late the clock.
TEST_F(BannedStoreTest, LongBansNeverWrapIntoShortOnes) {
    EXPECT_TRUE(store->Ban("huge", 0, 71582789).ok());  // x 60 is 2^32 + 44: would wrap to 44 s
    EXPECT_TRUE(store->IsBanned("huge", 0));
    EXPECT_EQ(Remaining(0), "Banned Forever");

    wall.Set(STORE_CLOCK_EPOCH + 0xFFFFFF00LL);  // 256 s before the clock's end (year 2139)
    EXPECT_TRUE(store->Ban("late", 0, BAN_MINUTES_FOREVER).ok());
    EXPECT_EQ(store->Snapshot()[1].end, 0xFFFFFFFFu);
    EXPECT_TRUE(store->IsBanned("late", 0));
    ASSERT_TRUE(store->SetDuration("late", 0, SET_DURATION_FOREVER));
    EXPECT_TRUE(store->IsBanned("late", 0));
    EXPECT_EQ(Remaining(1), "4 Mins 15 Secs");
}

TEST_F(BannedStoreTest, NamesMatchExactlyAndAt31Characters) {
    EXPECT_TRUE(store->Ban("Sniper", 0, 60).ok());
    EXPECT_TRUE(store->IsBanned("Sniper", 0));
    EXPECT_FALSE(store->IsBanned("sniper", 0));
    EXPECT_FALSE(store->IsBanned("Sniper ", 0));

    // The status poll hands over names of up to 32 characters; the ban holds 31.
    const std::string name32(32, 'N');
    EXPECT_TRUE(store->Ban(name32, 0, 60).ok());
    EXPECT_EQ(store->Snapshot()[1].name.view(), std::string(31, 'N'));
    EXPECT_TRUE(store->IsBanned(name32, 0));
    EXPECT_TRUE(store->Remove(name32, 0));
}

TEST_F(BannedStoreTest, AddressBanFromTheFileMatchesEveryName) {
    BanRecord byAddress;
    byAddress.name = "whoever";
    byAddress.kind = BanKind::ByAddress;
    byAddress.address = Ip("66.66.66.66");
    byAddress.end = store->Now() + 1000;
    BanRecord unknownKind = byAddress;
    unknownKind.name = "odd";
    unknownKind.kind = static_cast<BanKind>(7);
    unknownKind.address = Ip("77.77.77.77");
    WriteFile({byAddress, unknownKind});

    ASSERT_EQ(store->Load(), RECORD_FILE_OK);
    ASSERT_EQ(store->Count(), 2u);
    EXPECT_TRUE(store->IsBanned("anyone", Ip("66.66.66.66")));
    EXPECT_FALSE(store->IsBanned("whoever", Ip("1.1.1.1")));  // matches by address only
    EXPECT_FALSE(store->IsBanned("odd", Ip("77.77.77.77")));  // a kind that matches nothing

    // Remove of a different name with that address deletes it.
    EXPECT_TRUE(store->Remove("someone else", Ip("66.66.66.66")));
    EXPECT_FALSE(store->IsBanned("anyone", Ip("66.66.66.66")));
    EXPECT_FALSE(store->Remove("someone else", Ip("66.66.66.66")));
    EXPECT_FALSE(store->Remove("odd", Ip("77.77.77.77")));
    EXPECT_EQ(store->Count(), 1u);
}

TEST_F(BannedStoreTest, RemoveTakesTheFirstMatchInListOrder) {
    EXPECT_TRUE(store->Ban("a", Ip("3.3.3.3"), 60).ok());
    BanRecord byAddress;
    byAddress.name = "b";
    byAddress.kind = BanKind::ByAddress;
    byAddress.address = Ip("4.4.4.4");
    byAddress.end = store->Now() + 60;
    EXPECT_TRUE(store->Add(byAddress).ok());
    EXPECT_TRUE(store->Ban("c", Ip("4.4.4.4"), 60).ok());

    // "c" by name and "b" by address both match; "b" comes first.
    EXPECT_TRUE(store->Remove("c", Ip("4.4.4.4")));
    auto list = store->Snapshot();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].name.view(), "a");
    EXPECT_EQ(list[1].name.view(), "c");
}

TEST_F(BannedStoreTest, RemoveByNameTakesOnlyTheNamesOwnBan) {
    EXPECT_TRUE(store->Ban("b", Ip("4.4.4.4"), 1, BanKind::ByAddress).ok());
    EXPECT_TRUE(store->Ban("c", Ip("4.4.4.4"), 60).ok());

    EXPECT_FALSE(store->RemoveByName("b"));  // "b" is an address ban
    EXPECT_TRUE(store->RemoveByName("c"));
    auto list = store->Snapshot();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].name.view(), "b");
    EXPECT_TRUE(store->IsBanned("anyone", Ip("4.4.4.4")));
    EXPECT_FALSE(store->RemoveByName("c"));
    // The change is on disk.
    auto reloaded = MakeStore();
    ASSERT_EQ(reloaded->Load(), RECORD_FILE_OK);
    EXPECT_EQ(reloaded->Count(), 1u);
}

TEST_F(BannedStoreTest, EveryChangeIsOnDiskAndReloads) {
    EXPECT_TRUE(store->Ban("one", Ip("1.0.0.1"), BAN_MINUTES_TODAY).ok());
    EXPECT_TRUE(store->Ban("two", Ip("1.0.0.2"), BAN_MINUTES_FOREVER).ok());
    EXPECT_TRUE(store->Ban("three", Ip("1.0.0.3"), 5).ok());
    EXPECT_TRUE(store->Remove("two", 0));
    EXPECT_TRUE(store->SetDuration("three", 0, 30));

    // A second store reads the file while the first is still alive: nothing
    // waited for the end of the program.
    auto other = MakeStore();
    ASSERT_EQ(other->Load(), RECORD_FILE_OK);
    auto a = store->Snapshot();
    auto b = other->Snapshot();
    ASSERT_EQ(b.size(), 2u);
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].name.view(), b[i].name.view());
        EXPECT_EQ(a[i].address, b[i].address);
        EXPECT_EQ(a[i].start, b[i].start);
        EXPECT_EQ(a[i].end, b[i].end);
        EXPECT_EQ(a[i].kind, b[i].kind);
    }
    EXPECT_EQ(ReadBytes(store->FilePath()).size(), 55u + 2 * 56u);
    EXPECT_TRUE(logLines.empty());
}

TEST_F(BannedStoreTest, MissingFileLoadsEmptyAndFailedSavesAreReported) {
    EXPECT_EQ(store->Load(), RECORD_FILE_MISSING);
    EXPECT_EQ(store->Count(), 0u);
    EXPECT_TRUE(logLines.empty());

    // The DB folder is made by the first save.
    EXPECT_TRUE(store->Ban("x", 0, 1).ok());
    EXPECT_EQ(ReadBytes(store->FilePath()).size(), 55u + 56u);

    std::filesystem::create_directory(store->FilePath() + ".tmp");  // blocks the write
    const StoreResult saved = store->Ban("y", 0, 1);
    EXPECT_EQ(saved.code(), StoreCode::OpenFailed);  // the caller is told
    EXPECT_EQ(saved.text(), "the file cannot be created");
    EXPECT_EQ(store->Count(), 2u);  // the list in memory keeps the ban
    ASSERT_EQ(logLines.size(), 1u);
    EXPECT_NE(logLines[0].find("BannedPlayers.dat"), std::string::npos);
    EXPECT_NE(store->Save(), RECORD_FILE_OK);
    EXPECT_EQ(logLines.size(), 2u);
}

// Runs `step` in a child process as a user who cannot read a file mode 000
// (root's children become "nobody"); its exit code, or -1 when it did not end
// normally. The step must not use gtest assertions.
int RunUnprivileged(const std::function<int()>& step) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(100);
        ::_exit(step());
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// A ban file that is there but cannot be read must not be replaced by the
// first save: it is moved aside with the time in its name, or, when even that
// fails, kept and never written over.
TEST_F(BannedStoreTest, AnUnreadableFileIsSetAsideOrKeptButNeverOverwritten) {
    WriteFile({BanRecord{}});
    const std::vector<uint8_t> original = ReadBytes(store->FilePath());
    const std::string db = dir.path() + "/DB";
    std::tm t = LocalTime(T0);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &t);
    const std::string aside = store->FilePath() + ".unreadable-" + stamp;

    struct Case {
        const char* what;
        bool folderWritable;
    };
    for (const Case c : {Case{"moved aside", true}, Case{"kept where it is", false}}) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(aside);
        store_test::WriteBytes(store->FilePath(), original);
        ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
        ASSERT_EQ(::chmod(store->FilePath().c_str(), 0), 0);
        if (::geteuid() == 0) {
            ASSERT_EQ(::chown(db.c_str(), c.folderWritable ? 65534 : 0, 65534), 0);
        }
        ASSERT_EQ(::chmod(db.c_str(), c.folderWritable ? 0755 : 0555), 0);
        const int rc = RunUnprivileged([&] {
            std::vector<std::string> lines;
            BannedPlayerStore mine(db, wall, [&lines](std::string_view l) { lines.emplace_back(l); });
            if (mine.Load() != RECORD_FILE_READ_FAILED || mine.Count() != 0) return 1;
            if (mine.LoadProblem().empty() || lines.size() != 2 || lines[1] != mine.LoadProblem()) return 2;
            // A kept file is never saved over, and the ban says so.
            if (c.folderWritable != mine.Ban("after", 0, 60).ok()) return 4;
            if (c.folderWritable != (mine.Save() == RECORD_FILE_OK)) return 3;
            return 0;
        });
        EXPECT_EQ(rc, 0);
        ASSERT_EQ(::chmod(db.c_str(), 0755), 0);
        if (c.folderWritable) {
            EXPECT_EQ(ReadBytes(aside), original);
            EXPECT_EQ(ReadBytes(store->FilePath()).size(), 55u + 56u);  // the new list: one ban
        } else {
            EXPECT_FALSE(store_test::Exists(aside));
            ASSERT_EQ(::chmod(store->FilePath().c_str(), 0644), 0);
            EXPECT_EQ(ReadBytes(store->FilePath()), original);
        }
    }
}

TEST_F(BannedStoreTest, DestructionWritesTheList) {
    EXPECT_TRUE(store->Ban("kept", 0, 60).ok());
    std::filesystem::remove(store->FilePath());
    store.reset();
    store = MakeStore();
    ASSERT_EQ(store->Load(), RECORD_FILE_OK);
    EXPECT_TRUE(store->IsBanned("kept", 0));
}

// The indexes answer as the plain walk does, through duplicates, removals,
// kind-2 records, changed durations and expiry.
TEST_F(BannedStoreTest, IndexAgreesWithTheWalk) {
    std::mt19937 rng(1234);
    const char* names[] = {"a", "b", "c", "d", "e", "f"};
    const uint32_t addresses[] = {Ip("10.0.0.1"), Ip("10.0.0.2"), Ip("10.0.0.3"), 0};
    auto pickName = [&] { return names[rng() % 6]; };
    auto pickAddress = [&] { return addresses[rng() % 4]; };
    for (int step = 0; step < 400; ++step) {
        switch (rng() % 6) {
            case 0:
            case 1: EXPECT_TRUE(store->Ban(pickName(), pickAddress(), rng() % 5).ok()); break;
            case 2: {
                BanRecord r;
                r.name = pickName();
                r.kind = rng() % 5 == 0 ? static_cast<BanKind>(3) : BanKind::ByAddress;
                r.address = pickAddress();
                r.start = store->Now();
                r.end = store->Now() + rng() % 300;
                EXPECT_TRUE(store->Add(r).ok());
                break;
            }
            case 3: (void)store->Remove(pickName(), pickAddress()); break;
            case 4: (void)store->SetDuration(pickName(), pickAddress(), rng() % 4); break;
            case 5: wall.Advance(rng() % 90); break;
        }
        for (const char* n : names)
            for (uint32_t a : addresses)
                ASSERT_EQ(store->IsBanned(n, a), store->IsBannedByWalk(n, a)) << "step " << step << " " << n;
    }
}

// The same on a large list read from a file (the lookup tables grow and drop
// keys whose bans are gone).
TEST_F(BannedStoreTest, IndexAgreesWithTheWalkOnALargeList) {
    std::mt19937 rng(99);
    std::vector<BanRecord> records;
    for (int i = 0; i < 1000; ++i) {
        BanRecord r;
        r.name = "n" + std::to_string(rng() % 500);
        r.kind = rng() % 3 == 0 ? BanKind::ByAddress : BanKind::ByName;
        r.address = rng() % 250;
        r.end = store->Now() + rng() % 2000;
        records.push_back(r);
    }
    WriteFile(records);
    ASSERT_EQ(store->Load(), RECORD_FILE_OK);
    auto check = [&](int round) {
        for (int n = 0; n < 500; ++n) {
            const std::string name = "n" + std::to_string(n);
            const uint32_t a = static_cast<uint32_t>(n % 250);
            ASSERT_EQ(store->IsBanned(name, 5000), store->IsBannedByWalk(name, 5000)) << round << " " << name;
            ASSERT_EQ(store->IsBanned("x", a), store->IsBannedByWalk("x", a)) << round << " " << a;
        }
        // All of them at once, as the status poll asks (more than one batch).
        std::vector<std::string> names;
        std::vector<BannedPlayerStore::BanQuery> queries;
        for (int n = 0; n < 500; ++n) names.push_back("n" + std::to_string(n) + (n % 7 == 0 ? std::string(40, 'z') : ""));
        for (int n = 0; n < 500; ++n) queries.push_back({names[static_cast<size_t>(n)], static_cast<uint32_t>(n * 7 % 260)});
        std::unique_ptr<bool[]> banned(new bool[queries.size()]);
        store->IsBannedEach(queries, banned.get());
        for (size_t i = 0; i < queries.size(); ++i)
            ASSERT_EQ(banned[i], store->IsBannedByWalk(queries[i].name, queries[i].address)) << round << " " << i;
    };
    check(0);
    for (int round = 1; round <= 20; ++round) {
        for (int k = 0; k < 15; ++k) (void)store->Remove("n" + std::to_string(rng() % 500), rng() % 250);
        wall.Advance(30);
        check(round);
    }
}

// The status poll asks while the operator changes the list.
TEST_F(BannedStoreTest, LookupsRunBesideChanges) {
    std::atomic<bool> stop{false};
    std::thread poll([&] {
        while (!stop) (void)store->IsBanned("busy", Ip("8.8.8.8"));
    });
    for (int i = 0; i < 50; ++i) {
        EXPECT_TRUE(store->Ban("busy", Ip("8.8.8.8"), 5).ok());
        (void)store->SetDuration("busy", 0, 10);
        (void)store->Snapshot();
        EXPECT_TRUE(store->Remove("busy", 0));
    }
    stop = true;
    poll.join();
    EXPECT_EQ(store->Count(), 0u);
}

// ---- change listeners ------------------------------------------------------------

struct SeenChange {
    BanAction action;
    bool added;
    std::string before, after;  // "name end" of the records, or empty
    BanActorKind actor;
    size_t recordsOnDisk;       // records in the file when the listener ran
    bool operator==(const SeenChange&) const = default;
};

TEST_F(BannedStoreTest, EachChangeIsReportedOnceInOrderBeforeTheFileHasIt) {
    std::vector<SeenChange> seen;
    auto text = [](const BanRecord& r) { return r.name.empty() ? std::string() : r.name.str() + " " + std::to_string(r.end); };
    const int id = store->AddListener([&](const BanChangeEvent& e) {
        const size_t bytes = ReadBytes(store->FilePath()).size();
        seen.push_back({e.action, e.added, text(e.before), text(e.after), e.actor.kind,
                        bytes < 55 ? 0 : (bytes - 55) / BAN_RECORD_SIZE});
        EXPECT_EQ(e.at, store->Now());
    });
    const uint32_t now = store->Now();
    const std::string today = std::to_string(now + 86400), hour = std::to_string(now + 3600);
    const std::string forever = std::to_string(now + SET_DURATION_FOREVER_SECONDS);

    EXPECT_TRUE(store->Ban("cheat", Ip("1.1.1.1"), BAN_MINUTES_TODAY, BanKind::ByName, BanActor::Window()).ok());
    EXPECT_TRUE(store->Ban("cheat", Ip("2.2.2.2"), 60, BanKind::ByName, BanActor::Stdin()).ok());  // the same key: a new end
    EXPECT_TRUE(store->SetDuration("cheat", 0, SET_DURATION_FOREVER, BanActor::SocketUser("ops")));
    EXPECT_FALSE(store->SetDuration("nobody", 0, 5));  // nothing changed, nothing reported
    EXPECT_TRUE(store->Remove("cheat", 0, BanActor::Window()));
    EXPECT_FALSE(store->Remove("cheat", 0, BanActor::Window()));
    EXPECT_TRUE(store->Ban("other", 0, 60).ok());  // an old call: the actor is unknown

    const std::vector<SeenChange> expected = {
        {BanAction::Ban, true, "", "cheat " + today, BanActorKind::Window, 0},
        {BanAction::Ban, false, "cheat " + today, "cheat " + hour, BanActorKind::Stdin, 1},
        {BanAction::SetEnd, false, "cheat " + hour, "cheat " + forever,
         BanActorKind::SocketUser, 1},
        {BanAction::Unban, false, "cheat " + forever, "", BanActorKind::Window, 1},
        {BanAction::Ban, true, "", "other " + hour, BanActorKind::Unknown, 0},
    };
    EXPECT_EQ(seen, expected);

    // Reading the file back and saving it report nothing; a removed listener hears nothing more.
    auto other = MakeStore();
    std::vector<BanChangeEvent> loaded;
    other->AddListener([&](const BanChangeEvent& e) { loaded.push_back(e); });
    ASSERT_EQ(other->Load(), RECORD_FILE_OK);
    EXPECT_EQ(other->Save(), RECORD_FILE_OK);
    EXPECT_TRUE(loaded.empty());
    store->RemoveListener(id);
    EXPECT_TRUE(store->Ban("later", 0, 60).ok());
    EXPECT_EQ(seen.size(), expected.size());
}

// The league applies changes made elsewhere as one batch, with its own actor,
// so its listener can tell them from local ones; applying them again changes
// nothing.
TEST_F(BannedStoreTest, ABatchFromTheLeagueIsAppliedOnceAndMarkedRemote) {
    EXPECT_TRUE(store->Ban("local", Ip("1.1.1.1"), 60, BanKind::ByName, BanActor::Window()).ok());
    std::vector<BanChangeEvent> seen;
    store->AddListener([&](const BanChangeEvent& e) { seen.push_back(e); });

    auto record = [&](const char* name, BanKind kind, const char* address, uint32_t end) {
        BanRecord r;
        r.name = name;
        r.kind = kind;
        r.address = Ip(address);
        r.start = store->Now() - 100;
        r.end = end;
        return r;
    };
    const uint32_t later = store->Now() + 7200;
    const std::vector<BanEdit> edits = {
        {BanAction::Ban, record("remote", BanKind::ByName, "2.2.2.2", later)},
        {BanAction::Ban, record("x", BanKind::ByAddress, "3.3.3.3", later)},
        {BanAction::SetEnd, record("local", BanKind::ByName, "0.0.0.0", later + 1)},
        {BanAction::SetEnd, record("absent", BanKind::ByName, "0.0.0.0", later)},  // no such ban: nothing
        {BanAction::Unban, record("", BanKind::ByAddress, "3.3.3.3", 0)},
    };
    const BanActor league = BanActor::League("Server B", "ops on B");
    const BannedPlayerStore::Applied applied = store->Apply(edits, league);
    ASSERT_EQ(applied.written, RECORD_FILE_OK);

    // Apply returns the changes it made, as its listeners heard of them.
    ASSERT_EQ(seen.size(), 4u);
    ASSERT_EQ(applied.changes.size(), seen.size());
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(applied.changes[i].action, seen[i].action);
        EXPECT_EQ(applied.changes[i].added, seen[i].added);
        EXPECT_EQ(applied.changes[i].record().name.view(), seen[i].record().name.view());
        EXPECT_EQ(applied.changes[i].after.end, seen[i].after.end);
        EXPECT_EQ(applied.changes[i].actor.server, seen[i].actor.server);
    }
    EXPECT_EQ(seen[0].action, BanAction::Ban);
    EXPECT_TRUE(seen[0].added);
    EXPECT_EQ(seen[0].after.start, store->Now() - 100);  // the times made on the other server
    EXPECT_EQ(seen[1].after.kind, BanKind::ByAddress);
    EXPECT_EQ(seen[2].action, BanAction::SetEnd);
    EXPECT_FALSE(seen[2].added);
    EXPECT_EQ(seen[2].before.end, store->Now() + 3600);
    EXPECT_EQ(seen[2].after.end, later + 1);
    EXPECT_EQ(seen[3].action, BanAction::Unban);
    EXPECT_EQ(seen[3].before.name.view(), "x");
    for (const BanChangeEvent& e : seen) {
        EXPECT_TRUE(e.actor.Remote());
        EXPECT_EQ(e.actor.server, "Server B");
        EXPECT_EQ(e.actor.Text(), "ops on B");
    }
    const auto after = store->Snapshot();
    ASSERT_EQ(ReadBytes(store->FilePath()).size(), 55u + 2 * 56u);

    ASSERT_EQ(store->Apply(edits, league).written, RECORD_FILE_OK);
    const auto again = store->Snapshot();
    ASSERT_EQ(again.size(), after.size());
    for (size_t i = 0; i < after.size(); ++i) {
        EXPECT_EQ(again[i].name.view(), after[i].name.view());
        EXPECT_EQ(again[i].end, after[i].end);
    }
    EXPECT_TRUE(store->IsBanned("remote", 0));
    EXPECT_FALSE(store->IsBanned("anyone", Ip("3.3.3.3")));
}

// A league edit concerns the record of its own kind and key only: a ban by
// name never lands on an address ban that carries the name, and an address
// unban never removes a name ban made from that address. What changes
// nothing is neither reported nor written; a file that missed a change is
// written by the next batch even when that one changes nothing.
TEST_F(BannedStoreTest, ALeagueBatchMatchesKindAndKeyAndWritesOnlyWhatChanged) {
    const uint32_t now = store->Now();
    BanRecord byAddress;
    byAddress.name = "Bob";
    byAddress.kind = BanKind::ByAddress;
    byAddress.address = Ip("1.1.1.1");
    byAddress.end = now + 600;
    WriteFile({byAddress});
    ASSERT_EQ(store->Load(), RECORD_FILE_OK);
    EXPECT_TRUE(store->Ban("Carl", Ip("2.2.2.2"), 60, BanKind::ByName, BanActor::Window()).ok());
    std::vector<BanChangeEvent> seen;
    store->AddListener([&](const BanChangeEvent& e) { seen.push_back(e); });

    auto edit = [&](BanAction op, const char* name, BanKind kind, const char* address, uint32_t end) {
        BanEdit e;
        e.action = op;
        e.record.name = name;
        e.record.kind = kind;
        e.record.address = Ip(address);
        e.record.start = now - 5;
        e.record.end = end;
        e.server = "East";
        return e;
    };
    const std::vector<BanEdit> first = {
        edit(BanAction::Ban, "Bob", BanKind::ByName, "3.3.3.3", now + 7200),        // a record of its own
        edit(BanAction::Unban, "x", BanKind::ByAddress, "2.2.2.2", 0),             // Carl is by name: stays
        edit(BanAction::SetEnd, "Carl", BanKind::ByAddress, "2.2.2.2", now + 9),   // no address ban: nothing
        edit(BanAction::SetEnd, "Carl", BanKind::ByName, "0.0.0.0", now + 60 * 60),  // its end already
    };
    ASSERT_EQ(store->Apply(first, BanActor::League("")).written, RECORD_FILE_OK);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].added);
    EXPECT_EQ(seen[0].actor.server, "East");
    const auto list = store->Snapshot();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].kind, BanKind::ByAddress);
    EXPECT_EQ(list[0].end, now + 600);
    EXPECT_EQ(list[2].kind, BanKind::ByName);
    EXPECT_EQ(list[2].address, Ip("3.3.3.3"));
    EXPECT_TRUE(store->IsBanned("Bob", Ip("9.9.9.9")));

    // The same batch again changes nothing and writes nothing.
    std::filesystem::remove(store->FilePath());
    ASSERT_EQ(store->Apply(first, BanActor::League("")).written, RECORD_FILE_OK);
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_FALSE(store_test::Exists(store->FilePath()));

    // A name unban leaves the address ban that carries the name.
    const std::vector<BanEdit> unban = {edit(BanAction::Unban, "Bob", BanKind::ByName, "0.0.0.0", 0)};
    std::filesystem::create_directory(store->FilePath());  // the write fails
    EXPECT_NE(store->Apply(unban, BanActor::League("")).written, RECORD_FILE_OK);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].before.kind, BanKind::ByName);
    EXPECT_EQ(store->Count(), 2u);
    std::filesystem::remove(store->FilePath());
    ASSERT_EQ(store->Apply(unban, BanActor::League("")).written, RECORD_FILE_OK);  // nothing new, but the file was behind
    EXPECT_EQ(seen.size(), 2u);
    EXPECT_EQ(ReadBytes(store->FilePath()).size(), 55u + 2 * BAN_RECORD_SIZE);
}

// Edits taken without a write change the list and tell the listeners at
// once; the next Apply writes them even when it changes nothing itself, and
// so does any other change's write.
TEST_F(BannedStoreTest, ALeagueBatchTakenInMemoryIsWrittenByTheNextWrite) {
    const uint32_t now = store->Now();
    std::vector<BanChangeEvent> seen;
    store->AddListener([&](const BanChangeEvent& e) { seen.push_back(e); });
    auto ban = [&](const char* name) {
        BanEdit e;
        e.action = BanAction::Ban;
        e.record.name = name;
        e.record.end = now + 600;
        return std::vector<BanEdit>{e};
    };
    auto onDisk = [&] {
        auto again = MakeStore();
        EXPECT_EQ(again->Load(), store_test::Exists(store->FilePath()) ? RECORD_FILE_OK : RECORD_FILE_MISSING);
        return again->Count();
    };
    const BannedPlayerStore::Applied a = store->Apply(ban("Ann"), BanActor::League(""), false);
    EXPECT_EQ(a.written, RECORD_FILE_OK);
    EXPECT_EQ(a.changes.size(), 1u);
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_TRUE(store->IsBanned("Ann", 0));
    EXPECT_EQ(onDisk(), 0u);
    ASSERT_EQ(store->Apply({}, BanActor::League("")).written, RECORD_FILE_OK);
    EXPECT_EQ(onDisk(), 1u);

    (void)store->Apply(ban("Ben"), BanActor::League(""), false);
    EXPECT_TRUE(store->Ban("Cid", 0, 60, BanKind::ByName, BanActor::Window()).ok());
    EXPECT_EQ(onDisk(), 3u);
    std::filesystem::remove(store->FilePath());
    ASSERT_EQ(store->Apply({}, BanActor::League("")).written, RECORD_FILE_OK);  // nothing unwritten: no write
    EXPECT_FALSE(store_test::Exists(store->FilePath()));
    EXPECT_EQ(seen.size(), 3u);
}

}  // namespace
}  // namespace qvr
