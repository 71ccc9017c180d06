// The banned-player store against a plain model of its list - the list walked
// for every search, as the store worked before it had indexes - and its file
// against a plain writer of the record-file format: random files (damaged
// names, unknown kinds, repeated keys, a cut tail) load into the same list,
// also into a store that already holds records; random changes (league
// batches among them, and runs of removals long enough that the store closes
// up the gaps they leave) leave the same list, answers and reported changes,
// and every save gives the very bytes the plain writer gives for the model's
// list.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <random>

#include "common/bytes.h"
#include "store_test_helpers.h"
#include "stores/banned_player_store.h"

namespace qvr {
namespace {

using store_test::FakeWallClock;
using store_test::ReadBytes;
using store_test::TempDir;

// One ban as the model holds it. The kind is a raw byte so that unknown kinds survive a load and a
// save, and the defaulted comparison covers every field, so comparing two lists checks order and
// contents together.
struct Ban {
    std::string name;
    uint8_t kind = 1;
    uint32_t address = 0;
    uint32_t start = 0;
    uint32_t end = 0;
    bool operator==(const Ban&) const = default;
};

// Each byte is XORed with the key folded to eight bits, and the key then steps by a rotation and
// an XOR. The steps never depend on the data, so a second pass with the same starting key restores
// the bytes.
void PlainScramble(uint8_t* p, size_t n, uint32_t key) {
    for (size_t i = 0; i < n; ++i) {
        p[i] ^= static_cast<uint8_t>((key & 0xFF) ^ ((key >> 8) & 0xFF) ^ ((key >> 16) & 0xFF) ^ (key >> 24));
        key = ((key << SCRAMBLE_ROTATION) | (key >> (32 - SCRAMBLE_ROTATION))) ^ SCRAMBLE_CONSTANT;
    }
}

// The key comes from the record's offset in the file, so equal records at different places get
// different keys. The arithmetic wraps at 32 bits.
uint32_t PlainKey(uint32_t offset) {
    for (int i = 0; i < RECORD_KEY_ROUNDS; ++i) offset = (offset ^ RECORD_KEY_MASK) + RECORD_KEY_ADDEND;
    return offset;
}

// The file of plain 56-byte records (laid out by the caller), record by record.
std::vector<uint8_t> PlainFile(const std::vector<std::array<uint8_t, 56>>& records, size_t tail = 0) {
    // The header takes 55 bytes: 15 of text, two 32-bit values at 15 and 19, and spaces from 23
    // on. Records therefore start at 55, 111, 167 and so on.
    std::vector<uint8_t> f(55, ' ');
    std::memcpy(f.data(), "QVRpdb1.0-RSA_!", 15);
    WriteU32(&f[15], 1);
    WriteU32(&f[19], static_cast<uint32_t>(records.size()));
    for (const auto& r : records) {
        // Taken before the insert, because the key needs the offset where this record begins.
        const size_t at = f.size();
        f.insert(f.end(), r.begin(), r.end());
        PlainScramble(&f[at], 56, PlainKey(static_cast<uint32_t>(at)));
    }
    // The extra bytes are not in the header's record count, so a reader has to ignore them.
    f.resize(f.size() + tail, 0x5A);
    return f;
}

// The name field is the 32 bytes from 4 on, so a name may have at most 31 characters to keep its
// closing zero. Bytes that no field covers (0-3, 37-39, 52-55) stay zero.
std::array<uint8_t, 56> PlainRecord(const Ban& b) {
    std::array<uint8_t, 56> r{};
    std::memcpy(&r[4], b.name.data(), b.name.size());
    r[36] = b.kind;
    std::memcpy(&r[40], &b.address, 4);
    WriteU32(&r[44], b.start);
    WriteU32(&r[48], b.end);
    return r;
}

// A reported change as the model sees it: action, whether a record was
// added, before, after.
struct Change {
    BanAction action;
    bool added;
    // For an added record `before` stays a default Ban, and for a removed one `after` does; the
    // store's event must carry equally empty records to compare equal.
    Ban before, after;
    bool operator==(const Change&) const = default;
};

// The list as the store kept it before its indexes: searched by walking.
struct Model {
    std::vector<Ban> list;
    std::vector<Change> changes;
    // The new ban's kind picks the key, but the record found may be of any kind: a name ban for
    // "p3" lands on an address ban that carries the name "p3". Only the end changes then; kind,
    // address and start stay. With `report` set, even an unchanged end is recorded.
    void Add(const Ban& b, bool report = false) {
        for (Ban& r : list)
            if (b.kind == 2 ? r.address == b.address : r.name == b.name) {
                const Ban before = r;
                r.end = b.end;
                if (report) changes.push_back({BanAction::Ban, false, before, r});
                return;
            }
        list.push_back(b);
        if (report) changes.push_back({BanAction::Ban, true, {}, b});
    }
    // The record a league edit concerns: of its own kind, kind 2 by address,
    // any other kind by name.
    Ban* SameKind(const Ban& key) {
        for (Ban& r : list)
            if (r.kind == key.kind && (key.kind == 2 ? r.address == key.address : r.name == key.name)) return &r;
        return nullptr;
    }
    // Unlike Add, this matches the kind as well, creates a record only for Ban, and records
    // nothing when the end is already the wanted one.
    void Apply(BanAction op, const Ban& b) {
        Ban* r = SameKind(b);
        if (!r) {
            if (op != BanAction::Ban) return;
            list.push_back(b);
            changes.push_back({BanAction::Ban, true, {}, b});
        } else if (op == BanAction::Unban) {
            // The record is copied into the change first, since `r` points into the list and the
            // erase moves later records into its place.
            changes.push_back({BanAction::Unban, false, *r, {}});
            list.erase(list.begin() + (r - list.data()));
        } else if (r->end != b.end) {
            const Ban before = *r;
            r->end = b.end;
            changes.push_back({op, false, before, *r});
        }
    }
    // List order decides when a name ban and an address ban both match. Expired bans count too,
    // and kinds other than 1 and 2 never match.
    Ban* FirstMatch(const std::string& name, uint32_t address) {
        for (Ban& r : list)
            if ((r.kind == 1 && r.name == name) || (r.kind == 2 && r.address == address)) return &r;
        return nullptr;
    }
    // An end equal to `now` is no longer in force. The walk goes on past expired matches, so an
    // expired name ban does not hide a running address ban.
    bool IsBanned(const std::string& name, uint32_t address, uint32_t now) const {
        for (const Ban& r : list)
            if (((r.kind == 1 && r.name == name) || (r.kind == 2 && r.address == address)) && r.end > now) return true;
        return false;
    }
    std::vector<uint8_t> File() const {
        std::vector<std::array<uint8_t, 56>> records;
        for (const Ban& b : list) records.push_back(PlainRecord(b));
        return PlainFile(records);
    }
};

Ban BanOf(const BanRecord& r) {
    return {std::string(r.name.view()), static_cast<uint8_t>(r.kind), r.address, r.start, r.end};
}

std::vector<Ban> ListOf(const BannedPlayerStore& store) {
    std::vector<Ban> out;
    for (const BanRecord& r : store.Snapshot()) out.push_back(BanOf(r));
    return out;
}

BanRecord RecordOf(const Ban& b) {
    BanRecord r;
    r.name = b.name;
    r.kind = static_cast<BanKind>(b.kind);
    r.address = b.address;
    r.start = b.start;
    r.end = b.end;
    return r;
}

TEST(BanFileModel, RandomFilesAndChangesGiveTheModelsListAndBytes) {
    // The fixed seed gives the same run each time. All choices draw from this one generator, so an
    // added or moved draw changes everything after it.
    std::mt19937 rng(4242);
    for (int round = 0; round < 16; ++round) {
        TempDir dir;
        FakeWallClock wall{1700000000 + round};
        const std::string path = dir.path() + "/DB/" + BANNED_PLAYERS_FILE;
        const int names = 1 + static_cast<int>(rng() % 60);
        auto pickName = [&] { return "p" + std::to_string(rng() % names); };
        // All four bytes are equal (5 gives 0x05050505), so the value is the same in either byte
        // order.
        auto pickAddress = [&] { return static_cast<uint32_t>(rng() % 40) * 0x01010101u; };

        // A random file; the model reads it as the old reader did.
        Model model;
        // Writes a file and feeds the same records to the model, unreported. The model's list is
        // not cleared, so a later call merges into it.
        auto randomFile = [&](int count) {
            std::vector<std::array<uint8_t, 56>> records;
            for (int i = 0; i < count; ++i) {
                std::array<uint8_t, 56> r{};
                // Noise goes everywhere first, so the bytes outside the fields are random too; a
                // save must write them back as zero.
                for (auto& b : r) b = static_cast<uint8_t>(rng());
                const std::string name = pickName();
                if (rng() % 8) {  // mostly a proper name field; else 32 bytes of noise
                    std::memset(&r[4], 0, 32);
                    std::memcpy(&r[4], name.data(), name.size());
                }
                const unsigned kind = rng() % 10;
                // Draws 0-5 give kind 1, 6-8 kind 2, and 9 any byte at all, which may again be 1
                // or 2.
                r[36] = kind < 6 ? 1 : kind < 9 ? 2 : static_cast<uint8_t>(rng());
                if (rng() % 2) {
                    const uint32_t a = pickAddress();
                    std::memcpy(&r[40], &a, 4);
                }
                records.push_back(r);
                Ban b;
                const char* text = reinterpret_cast<const char*>(&r[4]);
                // The name ends at the first zero byte or after 31 characters; the field's last
                // byte is never part of it.
                b.name.assign(text, strnlen(text, 31));
                b.kind = r[36];
                std::memcpy(&b.address, &r[40], 4);
                b.start = ReadU32(&r[44]);
                b.end = ReadU32(&r[48]);
                model.Add(b);
            }
            std::filesystem::create_directories(dir.path() + "/DB");
            // The tail is 0 to 55 bytes, always short of a whole record.
            store_test::WriteBytes(path, PlainFile(records, rng() % 56));
        };
        randomFile(static_cast<int>(rng() % 400));

        BannedPlayerStore store(dir.path() + "/DB", wall);
        ASSERT_EQ(store.Load(), RECORD_FILE_OK) << round;
        std::vector<Change> seen;
        // Added after the first load. Later loads put nothing in model.changes, so the store must
        // report nothing for them either.
        store.AddListener([&seen](const BanChangeEvent& e) { seen.push_back({e.action, e.added, BanOf(e.before), BanOf(e.after)}); });
        ASSERT_EQ(ListOf(store), model.list) << round;
        ASSERT_EQ(store.Save(), RECORD_FILE_OK);
        // Already differs from the file just loaded wherever that had repeated keys, noise or a
        // tail: the save holds the merged list only.
        ASSERT_EQ(ReadBytes(path), model.File()) << round;

        for (int step = 0; step < 400; ++step) {
            const std::string name = pickName();
            const uint32_t address = pickAddress();
            // The clock moves only in case 3, so the store and the model work from the same time
            // within a step.
            const uint32_t now = store.Now();
            const uint32_t minutes = static_cast<uint32_t>(rng() % 3000);
            auto removeFirstMatch = [&](const std::string& n, uint32_t a) {
                const bool removed = store.Remove(n, a).found;
                Ban* b = model.FirstMatch(n, a);
                ASSERT_EQ(removed, b != nullptr) << round << " step " << step;
                if (!b) return;
                // The change copies the record before the erase below overwrites its place.
                model.changes.push_back({BanAction::Unban, false, *b, {}});
                model.list.erase(model.list.begin() + (b - model.list.data()));
            };
            switch (rng() % 9) {
                case 0: {
                    const unsigned k = rng() % 8;
                    const uint8_t kind = k < 5 ? 1 : k < 7 ? 2 : static_cast<uint8_t>(3 + rng() % 200);
                    EXPECT_TRUE(store.Ban(name, address, minutes, static_cast<BanKind>(kind)).ok());
                    model.Add({name, kind, address, now, BanEnd(now, minutes * 60ull)}, true);
                    break;
                }
                case 1: removeFirstMatch(name, address); break;
                case 2: {
                    const bool found = store.SetDuration(name, address, minutes % 100).found;
                    Ban* b = model.FirstMatch(name, address);
                    ASSERT_EQ(found, b != nullptr) << round << " step " << step;
                    if (b) {
                        const Ban before = *b;
                        b->end = BanEnd(now, (minutes % 100) * 60ull);
                        // Recorded even if the end comes out the same, unlike a league SetEnd.
                        model.changes.push_back({BanAction::SetEnd, false, before, *b});
                    }
                    break;
                }
                case 3: wall.Advance(rng() % 600); break;
                case 4: {
                    const bool removed = store.RemoveByName(name).found;
                    auto it = std::find_if(model.list.begin(), model.list.end(),
                                           [&](const Ban& b) { return b.kind == 1 && b.name == name; });
                    ASSERT_EQ(removed, it != model.list.end()) << round << " step " << step;
                    if (it != model.list.end()) {
                        model.changes.push_back({BanAction::Unban, false, *it, {}});
                        model.list.erase(it);
                    }
                    break;
                }
                case 5: {  // a league batch
                    std::vector<BanEdit> edits;
                    for (int n = 1 + static_cast<int>(rng() % 6); n > 0; --n) {
                        const unsigned k = rng() % 8;
                        const uint8_t kind = k < 4 ? 1 : k < 7 ? 2 : 3;
                        // Only three ends are possible (now, now + 500, now + 1000), so some edits
                        // meet a record that already has that end and must go unreported.
                        const Ban b{pickName(), kind, pickAddress(), now - 7, now + static_cast<uint32_t>(rng() % 3) * 500};
                        const unsigned o = rng() % 3;
                        const BanAction op = o == 0 ? BanAction::Ban : o == 1 ? BanAction::SetEnd : BanAction::Unban;
                        edits.push_back({op, RecordOf(b)});
                        // The model takes the edits one at a time, so a later edit in the batch
                        // sees what earlier ones did.
                        model.Apply(op, b);
                    }
                    ASSERT_EQ(store.Apply(edits, BanActor::League("East")).written, RECORD_FILE_OK);
                    break;
                }
                case 6: {  // a run of removals: the list thins out and its gaps are closed up
                    for (int n = static_cast<int>(rng() % 40); n > 0 && !model.list.empty(); --n) {
                        // A copy, because the removal changes the list. The record removed may be
                        // an earlier match, and a victim of an unknown kind may match nothing.
                        const Ban victim = model.list[rng() % model.list.size()];
                        removeFirstMatch(victim.name, victim.address);
                    }
                    break;
                }
                case 7: {  // another file read into the list the store already holds
                    if (rng() % 4 != 0) break;
                    randomFile(static_cast<int>(rng() % 120));
                    ASSERT_EQ(store.Load(), RECORD_FILE_OK) << round << " step " << step;
                    break;
                }
                case 8: {  // a ban by address or of another kind, as a file or league gives them
                    BanRecord r;
                    r.name = rng() % 3 ? name : std::string();
                    // Half are address bans, a quarter name bans and a quarter kind 9, which no
                    // lookup matches but which still holds its place in the list and the file.
                    r.kind = rng() % 2 ? BanKind::ByAddress : static_cast<BanKind>(rng() % 2 ? 1 : 9);
                    r.address = address;
                    r.start = now;
                    r.end = now + static_cast<uint32_t>(rng() % 1000);
                    EXPECT_TRUE(store.Add(r).ok());
                    model.Add(BanOf(r), true);
                    break;
                }
            }
            ASSERT_EQ(ListOf(store), model.list) << round << " step " << step;
            // Four random questions a step; names and addresses are few enough that many hit a
            // listed ban.
            for (int k = 0; k < 4; ++k) {
                const std::string n = pickName();
                const uint32_t a = pickAddress();
                ASSERT_EQ(store.IsBanned(n, a), model.IsBanned(n, a, store.Now())) << round << " " << n << " " << a;
            }
        }
        // Compares the whole round's changes in order, so a missing, doubled or swapped report
        // fails here even if the lists agreed at each step.
        ASSERT_EQ(seen, model.changes) << round;
        ASSERT_EQ(store.Save(), RECORD_FILE_OK);
        ASSERT_EQ(ReadBytes(path), model.File()) << round;
    }
}

}  // namespace
}  // namespace qvr
