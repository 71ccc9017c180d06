// The banned-player store against a plain model of its list - the list walked
// for every search, as the store worked before it had indexes - and its file
// against a plain writer of the record-file format: random files (damaged
// names, unknown kinds, repeated keys, a cut tail) load into the same list,
// random changes leave the same list and answers, and every save gives the
// very bytes the plain writer gives for the model's list.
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

struct Ban {
    std::string name;
    uint8_t kind = 1;
    uint32_t address = 0;
    uint32_t start = 0;
    uint32_t end = 0;
    bool operator==(const Ban&) const = default;
};

void PlainScramble(uint8_t* p, size_t n, uint32_t key) {
    for (size_t i = 0; i < n; ++i) {
        p[i] ^= static_cast<uint8_t>((key & 0xFF) ^ ((key >> 8) & 0xFF) ^ ((key >> 16) & 0xFF) ^ (key >> 24));
        key = ((key << SCRAMBLE_ROTATION) | (key >> (32 - SCRAMBLE_ROTATION))) ^ SCRAMBLE_CONSTANT;
    }
}

uint32_t PlainKey(uint32_t offset) {
    for (int i = 0; i < RECORD_KEY_ROUNDS; ++i) offset = (offset ^ RECORD_KEY_MASK) + RECORD_KEY_ADDEND;
    return offset;
}

// The file of plain 56-byte records (laid out by the caller), record by record.
std::vector<uint8_t> PlainFile(const std::vector<std::array<uint8_t, 56>>& records, size_t tail = 0) {
    std::vector<uint8_t> f(55, ' ');
    std::memcpy(f.data(), "QVRpdb1.0-RSA_!", 15);
    WriteU32(&f[15], 1);
    WriteU32(&f[19], static_cast<uint32_t>(records.size()));
    for (const auto& r : records) {
        const size_t at = f.size();
        f.insert(f.end(), r.begin(), r.end());
        PlainScramble(&f[at], 56, PlainKey(static_cast<uint32_t>(at)));
    }
    f.resize(f.size() + tail, 0x5A);
    return f;
}

std::array<uint8_t, 56> PlainRecord(const Ban& b) {
    std::array<uint8_t, 56> r{};
    std::memcpy(&r[4], b.name.data(), b.name.size());
    r[36] = b.kind;
    std::memcpy(&r[40], &b.address, 4);
    WriteU32(&r[44], b.start);
    WriteU32(&r[48], b.end);
    return r;
}

// The list as the store kept it before its indexes: searched by walking.
struct Model {
    std::vector<Ban> list;
    void Add(const Ban& b) {
        for (Ban& r : list)
            if (b.kind == 2 ? r.address == b.address : r.name == b.name) {
                r.end = b.end;
                return;
            }
        list.push_back(b);
    }
    Ban* FirstMatch(const std::string& name, uint32_t address) {
        for (Ban& r : list)
            if ((r.kind == 1 && r.name == name) || (r.kind == 2 && r.address == address)) return &r;
        return nullptr;
    }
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

std::vector<Ban> ListOf(const BannedPlayerStore& store) {
    std::vector<Ban> out;
    for (const BanRecord& r : store.Snapshot())
        out.push_back({std::string(r.name.view()), static_cast<uint8_t>(r.kind), r.address, r.start, r.end});
    return out;
}

TEST(BanFileModel, RandomFilesAndChangesGiveTheModelsListAndBytes) {
    std::mt19937 rng(4242);
    for (int round = 0; round < 16; ++round) {
        TempDir dir;
        FakeWallClock wall{1700000000 + round};
        const std::string path = dir.path() + "/DB/" + BANNED_PLAYERS_FILE;
        const int names = 1 + static_cast<int>(rng() % 60);
        auto pickName = [&] { return "p" + std::to_string(rng() % names); };
        auto pickAddress = [&] { return static_cast<uint32_t>(rng() % 40) * 0x01010101u; };

        // A random file; the model reads it as the old reader did.
        std::vector<std::array<uint8_t, 56>> records;
        Model model;
        const int count = static_cast<int>(rng() % 400);
        for (int i = 0; i < count; ++i) {
            std::array<uint8_t, 56> r{};
            for (auto& b : r) b = static_cast<uint8_t>(rng());
            const std::string name = pickName();
            if (rng() % 8) {  // mostly a proper name field; else 32 bytes of noise
                std::memset(&r[4], 0, 32);
                std::memcpy(&r[4], name.data(), name.size());
            }
            const unsigned kind = rng() % 10;
            r[36] = kind < 6 ? 1 : kind < 9 ? 2 : static_cast<uint8_t>(rng());
            if (rng() % 2) {
                const uint32_t a = pickAddress();
                std::memcpy(&r[40], &a, 4);
            }
            records.push_back(r);
            Ban b;
            const char* text = reinterpret_cast<const char*>(&r[4]);
            b.name.assign(text, strnlen(text, 31));
            b.kind = r[36];
            std::memcpy(&b.address, &r[40], 4);
            b.start = ReadU32(&r[44]);
            b.end = ReadU32(&r[48]);
            model.Add(b);
        }
        std::filesystem::create_directories(dir.path() + "/DB");
        store_test::WriteBytes(path, PlainFile(records, rng() % 56));

        BannedPlayerStore store(dir.path() + "/DB", wall);
        ASSERT_EQ(store.Load(), RECORD_FILE_OK) << round;
        ASSERT_EQ(ListOf(store), model.list) << round;
        ASSERT_EQ(store.Save(), RECORD_FILE_OK);
        ASSERT_EQ(ReadBytes(path), model.File()) << round;

        for (int step = 0; step < 300; ++step) {
            const std::string name = pickName();
            const uint32_t address = pickAddress();
            const uint32_t now = store.Now();
            const uint32_t minutes = static_cast<uint32_t>(rng() % 3000);
            switch (rng() % 5) {
                case 0: {
                    const bool byName = rng() % 4 != 0;
                    store.Ban(name, address, minutes, byName ? BanKind::ByName : BanKind::ByAddress);
                    model.Add({name, static_cast<uint8_t>(byName ? 1 : 2), address, now, BanEnd(now, minutes * 60ull)});
                    break;
                }
                case 1: {
                    const bool removed = store.Remove(name, address);
                    Ban* b = model.FirstMatch(name, address);
                    ASSERT_EQ(removed, b != nullptr) << round << " step " << step;
                    if (b) model.list.erase(model.list.begin() + (b - model.list.data()));
                    break;
                }
                case 2: {
                    const bool found = store.SetDuration(name, address, minutes % 100);
                    Ban* b = model.FirstMatch(name, address);
                    ASSERT_EQ(found, b != nullptr) << round << " step " << step;
                    if (b) b->end = BanEnd(now, (minutes % 100) * 60ull);
                    break;
                }
                case 3: wall.Advance(rng() % 600); break;
                case 4: {
                    const bool removed = store.RemoveByName(name);
                    auto it = std::find_if(model.list.begin(), model.list.end(),
                                           [&](const Ban& b) { return b.kind == 1 && b.name == name; });
                    ASSERT_EQ(removed, it != model.list.end()) << round << " step " << step;
                    if (it != model.list.end()) model.list.erase(it);
                    break;
                }
            }
            ASSERT_EQ(ListOf(store), model.list) << round << " step " << step;
            for (int k = 0; k < 4; ++k) {
                const std::string n = pickName();
                const uint32_t a = pickAddress();
                ASSERT_EQ(store.IsBanned(n, a), model.IsBanned(n, a, store.Now())) << round << " " << n << " " << a;
            }
        }
        ASSERT_EQ(store.Save(), RECORD_FILE_OK);
        ASSERT_EQ(ReadBytes(path), model.File()) << round;
    }
}

}  // namespace
}  // namespace qvr
