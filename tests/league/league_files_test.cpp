// The league layer's local side: the outbox (torn ends, trims; a kill -9 in
// the middle of appends is league_outbox_kill_test), the state file, the
// masked connection string and the status text. No database needed.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "league/conninfo_text.h"
#include "league/league_outbox.h"
#include "league/league_sync.h"
#include "league/league_test_helpers.h"
#include "support/temp_dir.h"

namespace qvr::league {
namespace {

using league_test::Ip;
using league_test::Record;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// 31 bytes that a careless layer would mangle: quotes, backslashes, ';' and
// bytes that are not UTF-8.
const std::string HOSTILE = std::string("O'Br\"ien\\; DROP\xff\xfe\x80--") + "\tx'y\\z;1234";

OutboxRecord Ban(BanAction action, std::string_view name, BanKind kind = BanKind::ByName) {
    OutboxRecord r;
    r.type = OutboxType::BanChange;
    r.id = NewChangeId();
    r.ban.action = action;
    r.ban.record = Record(name, Ip(10, 1, 2, 3), 700000000, 0xFFFFFFFF, kind);
    return r;
}

OutboxRecord History(OutboxType type, std::string_view name, std::string_view files = "") {
    OutboxRecord r;
    r.type = type;
    r.id = NewChangeId();
    r.history.name = name;
    r.history.address = Ip(192, 0, 2, 7);
    r.history.at = 712345678;
    r.history.files = files;
    return r;
}

void ExpectSame(const OutboxRecord& a, const OutboxRecord& b) {
    EXPECT_EQ(EncodeOutboxRecord(a), EncodeOutboxRecord(b));
}

std::vector<OutboxRecord> SampleRecords() {
    return {Ban(BanAction::Ban, HOSTILE), Ban(BanAction::Unban, "plain"), Ban(BanAction::SetEnd, "x", BanKind::ByAddress),
            History(OutboxType::Visit, HOSTILE), History(OutboxType::Offence, "cheat", "main/zz.pk3\nr_fullbright 1")};
}

TEST(LeagueOutbox, RecordsComeBackAfterReopenByteForByte) {
    ASSERT_EQ(HOSTILE.size(), 31u);
    TempDir dir("qvr-outbox");
    const std::vector<OutboxRecord> records = SampleRecords();
    {
        LeagueOutbox box(dir.File(OUTBOX_FILE));
        ASSERT_EQ(box.Open(), OUTBOX_OK);
        for (const OutboxRecord& r : records) ASSERT_EQ(box.Append(r, r.type == OutboxType::BanChange), OUTBOX_OK);
    }
    LeagueOutbox box(dir.File(OUTBOX_FILE));
    size_t dropped = 99;
    ASSERT_EQ(box.Open(&dropped), OUTBOX_OK);
    EXPECT_EQ(dropped, 0u);
    const std::vector<OutboxRecord> back = box.Pending(100);
    ASSERT_EQ(back.size(), records.size());
    for (size_t i = 0; i < records.size(); ++i) ExpectSame(back[i], records[i]);
    EXPECT_EQ(back[0].ban.record.name.view(), HOSTILE);
    EXPECT_EQ(back[4].history.files.view(), "main/zz.pk3\nr_fullbright 1");
    ASSERT_EQ(box.PendingBanChanges().size(), 3u);
    EXPECT_EQ(box.PendingBanChanges()[2].action, BanAction::SetEnd);
}

// A crash can cut the last write anywhere; whatever is left of it is dropped,
// never read as a record, and the next record follows the whole ones.
TEST(LeagueOutbox, TornLastRecordIsDroppedWhereverItIsCut) {
    TempDir dir("qvr-outbox");
    const std::string path = dir.File(OUTBOX_FILE);
    const std::vector<OutboxRecord> records = SampleRecords();
    std::string whole;
    for (const OutboxRecord& r : records) {
        const std::vector<uint8_t> b = EncodeOutboxRecord(r);
        whole.append(b.begin(), b.end());
    }
    const size_t lastSize = EncodeOutboxRecord(records.back()).size();
    const size_t goodPart = whole.size() - lastSize;
    for (size_t cut = goodPart + 1; cut < whole.size(); cut += 7) {
        WriteFile(path, whole.substr(0, cut));
        LeagueOutbox box(path);
        size_t dropped = 0;
        ASSERT_EQ(box.Open(&dropped), OUTBOX_OK);
        ASSERT_EQ(box.Count(), records.size() - 1) << "cut at " << cut;
        EXPECT_EQ(dropped, cut - goodPart);
        EXPECT_EQ(std::filesystem::file_size(path), goodPart);
        const OutboxRecord next = Ban(BanAction::Ban, "after");
        ASSERT_EQ(box.Append(next, true), OUTBOX_OK);
        LeagueOutbox again(path);
        ASSERT_EQ(again.Open(), OUTBOX_OK);
        ASSERT_EQ(again.Count(), records.size());
        ExpectSame(again.Pending(100).back(), next);
    }
}

TEST(LeagueOutbox, DamagedRecordEndsTheQueue) {
    TempDir dir("qvr-outbox");
    const std::string path = dir.File(OUTBOX_FILE);
    const std::vector<OutboxRecord> records = SampleRecords();
    {
        LeagueOutbox box(path);
        ASSERT_EQ(box.Open(), OUTBOX_OK);
        for (const OutboxRecord& r : records) ASSERT_EQ(box.Append(r, false), OUTBOX_OK);
    }
    std::string bytes = ReadFile(path);
    const size_t first = EncodeOutboxRecord(records[0]).size();
    bytes[first + 20] = static_cast<char>(bytes[first + 20] ^ 0x01);  // a bit of the second record's payload
    WriteFile(path, bytes);
    LeagueOutbox box(path);
    ASSERT_EQ(box.Open(), OUTBOX_OK);
    ASSERT_EQ(box.Count(), 1u);
    ExpectSame(box.Pending(1)[0], records[0]);
}

TEST(LeagueOutbox, TrimKeepsTheRestInOrderAndEmptiesTheFile) {
    TempDir dir("qvr-outbox");
    const std::string path = dir.File(OUTBOX_FILE);
    LeagueOutbox box(path);
    ASSERT_EQ(box.Open(), OUTBOX_OK);
    std::vector<OutboxRecord> records;
    for (int i = 0; i < 5; ++i) {
        records.push_back(Ban(BanAction::Ban, "p" + std::to_string(i)));
        ASSERT_EQ(box.Append(records.back(), true), OUTBOX_OK);
    }
    ASSERT_EQ(box.Trim(2), OUTBOX_OK);
    records.push_back(Ban(BanAction::Unban, "p9"));
    ASSERT_EQ(box.Append(records.back(), true), OUTBOX_OK);
    {
        LeagueOutbox reread(path);
        ASSERT_EQ(reread.Open(), OUTBOX_OK);
        const std::vector<OutboxRecord> back = reread.Pending(100);
        ASSERT_EQ(back.size(), 4u);
        for (size_t i = 0; i < back.size(); ++i) ExpectSame(back[i], records[i + 2]);
    }
    ASSERT_EQ(box.Trim(10), OUTBOX_OK);
    EXPECT_EQ(box.Count(), 0u);
    EXPECT_EQ(std::filesystem::file_size(path), 0u);
}

TEST(LeagueOutbox, BanChangesKeepActorAndReasonAndOldRecordsStillRead) {
    struct Case {
        std::string actor, reason;
        uint8_t type;
        std::string actorBack, reasonBack;
    };
    const std::vector<Case> cases = {
        {"", "", 1, "", ""},
        {"alice on the web", "", 4, "alice on the web", ""},
        {"", "invalid files: zzz_hack.pk3", 4, "", "invalid files: zzz_hack.pk3"},
        {"the window on \xc3\x89st 1", "banned from the window", 4, "the window on \xc3\x89st 1", "banned from the window"},
        {"bob\xff", std::string(1500, 'r'), 4, "bob?", std::string(MAX_REASON_BYTES, 'r')},
        {std::string(300, 'a'), "", 4, std::string(MAX_ACTOR_BYTES, 'a'), ""},
    };
    TempDir dir("qvr-outbox");
    const std::string path = dir.File(OUTBOX_FILE);
    std::string bytes;
    for (const Case& c : cases) {
        OutboxRecord r = Ban(BanAction::Ban, HOSTILE);
        r.ban.actor = c.actor;
        r.ban.reason = c.reason;
        const std::vector<uint8_t> one = EncodeOutboxRecord(r);
        EXPECT_EQ(one[2], c.type) << c.actor;
        if (c.type == 1) {
            EXPECT_EQ(one.size(), 76u);  // the record as it always was
        }
        bytes.append(one.begin(), one.end());
    }
    WriteFile(path, bytes + bytes.substr(0, bytes.size() - 9));  // and a torn copy behind
    LeagueOutbox box(path);
    size_t dropped = 0;
    ASSERT_EQ(box.Open(&dropped), OUTBOX_OK);
    const std::vector<BanChange> back = box.PendingBanChanges();
    ASSERT_GE(back.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(back[i].actor, cases[i].actorBack) << i;
        EXPECT_EQ(back[i].reason, cases[i].reasonBack) << i;
        EXPECT_EQ(back[i].record.name.view(), HOSTILE) << i;
    }
    EXPECT_EQ(back.size(), 2 * cases.size() - 1);
    EXPECT_GT(dropped, 0u);
}

TEST(LeagueProgressFile, RoundTripMissingAndDamaged) {
    TempDir dir("qvr-progress");
    const std::string path = dir.File(PROGRESS_FILE);
    LeagueProgress p;
    EXPECT_EQ(ReadProgress(path, &p), RECORD_FILE_MISSING);
    p.leagueId = NewChangeId();
    p.lastApplied = 0x123456789ABCull;
    ASSERT_EQ(WriteProgress(path, p), 0);
    LeagueProgress back;
    ASSERT_EQ(ReadProgress(path, &back), 0);
    EXPECT_EQ(back.leagueId, p.leagueId);
    EXPECT_EQ(back.lastApplied, p.lastApplied);
    std::string bytes = ReadFile(path);
    bytes[26] = static_cast<char>(bytes[26] ^ 0x40);
    WriteFile(path, bytes);
    EXPECT_EQ(ReadProgress(path, &back), OUTBOX_OPEN_FAILED);
    EXPECT_EQ(back.lastApplied, 0u);
}

TEST(LeagueText, ConnectionStringsNeverShowTheirPassword) {
    struct Case {
        std::string in;
        std::vector<std::string> shown;  // parts the text must hold
        std::string secret;              // must not appear
    };
    const std::vector<Case> cases = {
        {"host=db.example port=5433 dbname=league user=qvr password=Tr0ub4dor",
         {"host=db.example", "port=5433", "dbname=league", "user=qvr", "password=********"}, "Tr0ub4dor"},
        {"host = db.example password = 'it\\'s a secret' dbname=league", {"host=db.example", "password=********"},
         "secret"},
        {"postgresql://qvr:S3cr%40t@db.example:5432/league?sslmode=require",
         {"host=db.example", "user=qvr", "dbname=league", "sslmode=require", "password=********"}, "S3cr"},
        {"postgres://db.example/league?password=hunter2&application_name=x", {"password=********"}, "hunter2"},
        {"host=db sslpassword=keypass", {"sslpassword=********"}, "keypass"},
        {"host=/var/run/postgresql dbname='my league'", {"host=/var/run/postgresql", "dbname='my league'"}, ""},
        {"", {"(default connection)"}, ""},
        {"host='unterminated password=oops", {"(connection string not understood)"}, "oops"},
        {"postgresql://qvr:pw@[::1", {"(connection string not understood)"}, "pw@"},
    };
    for (const Case& c : cases) {
        const std::string text = MaskedConnInfo(c.in);
        for (const std::string& part : c.shown) EXPECT_NE(text.find(part), std::string::npos) << c.in << " -> " << text;
        if (!c.secret.empty()) {
            EXPECT_EQ(text.find(c.secret), std::string::npos) << c.in << " -> " << text;
        }
    }
}

TEST(LeagueText, StatusAndServerNames) {
    EXPECT_EQ((LeagueStatus{true, 3}.Text()), "League: connected");
    EXPECT_EQ((LeagueStatus{false, 0}.Text()), "League: unreachable, 0 changes queued");
    EXPECT_EQ((LeagueStatus{false, 1}.Text()), "League: unreachable, 1 change queued");
    EXPECT_EQ((LeagueStatus{false, 12}.Text()), "League: unreachable, 12 changes queued");
    const std::vector<std::pair<std::string, std::string>> names = {
        {"Mohaa Server", "Mohaa Server"},
        {"Caf\xc3\xa9 #1", "Caf\xc3\xa9 #1"},
        {"bad\xff\xfe", "bad??"},
        {"cut\xe2\x82", "cut??"},
        {"over\xc0\xaf", "over??"},
        {"sur\xed\xa0\x80", "sur???"},
        {"\xf0\x9f\x8e\xae ok", "\xf0\x9f\x8e\xae ok"},
    };
    for (const auto& [in, out] : names) EXPECT_EQ(ValidUtf8(in), out) << in;
}

}  // namespace
}  // namespace qvr::league
