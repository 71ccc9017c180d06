// The outbox of a process killed with -9 while it appends (fork and signals:
// POSIX only). No database needed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "league/league_outbox.h"
#include "league/league_sync.h"
#include "league/league_test_helpers.h"
#include "support/temp_dir.h"

namespace qvr::league {
namespace {

using league_test::Ip;
using league_test::Record;
using testsupport::TempDir;

OutboxRecord Ban(BanAction action, std::string_view name) {
    OutboxRecord r;
    r.type = OutboxType::BanChange;
    r.id = NewChangeId();
    r.ban.action = action;
    r.ban.record = Record(name, Ip(10, 1, 2, 3), 700000000, 0xFFFFFFFF);
    return r;
}

OutboxRecord History(OutboxType type, std::string_view name, std::string_view files) {
    OutboxRecord r;
    r.type = type;
    r.id = NewChangeId();
    r.history.name = name;
    r.history.address = Ip(192, 0, 2, 7);
    r.history.at = 712345678;
    r.history.files = files;
    return r;
}

// A process killed with -9 while it appends: every change it was told is
// queued is there after the restart, in order, and nothing else but whole
// records.
TEST(LeagueOutbox, KillDuringAppendsKeepsEveryConfirmedChange) {
    for (int round = 0; round < 3; ++round) {
        TempDir dir("qvr-outbox");
        const std::string path = dir.File(OUTBOX_FILE);
        int confirm[2];
        ASSERT_EQ(::pipe(confirm), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(confirm[0]);
            LeagueOutbox box(path);
            if (box.Open() != OUTBOX_OK) ::_exit(2);
            for (uint32_t i = 0;; ++i) {
                OutboxRecord r = Ban(BanAction::Ban, "p" + std::to_string(i));
                // Mix in unflushed history records, as a running scanner does.
                if (i % 3 == 1) r = History(OutboxType::Offence, "p" + std::to_string(i), std::string(400, 'f'));
                if (box.Append(r, r.type == OutboxType::BanChange) != OUTBOX_OK) ::_exit(3);
                if (::write(confirm[1], &i, sizeof i) != sizeof i) ::_exit(4);
            }
        }
        ::close(confirm[1]);
        uint32_t confirmed = 0, got = 0;
        const uint32_t killAfter = 50 + static_cast<uint32_t>(round) * 37;
        while (confirmed < killAfter && ::read(confirm[0], &got, sizeof got) == sizeof got) confirmed = got + 1;
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        while (::read(confirm[0], &got, sizeof got) == sizeof got) confirmed = got + 1;
        ::close(confirm[0]);
        ASSERT_TRUE(WIFSIGNALED(status));

        LeagueOutbox box(path);
        ASSERT_EQ(box.Open(), OUTBOX_OK);
        const std::vector<OutboxRecord> back = box.Pending(1u << 20);
        ASSERT_GE(back.size(), confirmed);
        for (size_t i = 0; i < back.size(); ++i) {
            const std::string name = "p" + std::to_string(i);
            const bool ban = back[i].type == OutboxType::BanChange;
            EXPECT_EQ(ban ? back[i].ban.record.name.view() : back[i].history.name.view(), name);
        }
    }
}

// A ban change carries who made it and why; one without either is stored as
// before, so an outbox written before actors were kept reads as it did, and
// a torn signed record is dropped like any other.
}  // namespace
}  // namespace qvr::league
