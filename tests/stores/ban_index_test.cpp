// BanIndex against a plain map through random adds and erases, with hashes
// that send many keys to the same few slots at the very end of the table, so
// that probe runs wrap around the table's end and erases shift slots back
// across it.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "stores/ban_index.h"

namespace qvr {
namespace {

struct Slot {
    uint32_t hash = 0;
    int key = 0;
    int records = 0;  // 0: free
    bool Used() const { return records != 0; }
};
using Index = BanIndex<Slot>;

// Eight keys share each hash, and every hash lies in the top 1/4096 of the
// range, so every home is one of the last slots of the table.
uint32_t CrowdingHash(int k) { return 0xFFFFFFFFu - static_cast<uint32_t>(k / 8) * 0x8000u; }

TEST(BanIndex, AgreesWithAMapThroughAddsAndErasesWithCrowdedSlots) {
    std::mt19937 rng(3);
    Index index;
    std::map<int, int> model;
    auto is = [](int key) { return [key](const Slot& s) { return s.key == key; }; };
    for (int step = 0; step < 60000; ++step) {
        const int key = static_cast<int>(rng() % 300);
        const unsigned op = rng() % 3;
        if (op < 2) {
            auto [slot, made] = index.Add(CrowdingHash(key), is(key));
            ASSERT_EQ(made, model.count(key) == 0) << step;
            if (made) slot->key = key;
            ++slot->records;
            ++model[key];
        } else if (Slot* slot = index.Find(CrowdingHash(key), is(key))) {
            ASSERT_TRUE(model.count(key)) << step;
            index.Erase(slot);
            model.erase(key);
        } else {
            ASSERT_FALSE(model.count(key)) << step;
        }
        ASSERT_EQ(index.Size(), model.size()) << step;
        if (step % 1000 == 0) {
            for (int k = 0; k < 300; ++k) {
                const Slot* s = index.Find(CrowdingHash(k), is(k));
                ASSERT_EQ(s != nullptr, model.count(k) == 1) << step << " key " << k;
                if (s) {
                    ASSERT_EQ(s->records, model[k]) << step << " key " << k;
                }
            }
        }
    }
    // A slot just made is found by nothing and can be given back.
    auto [fresh, made] = index.Add(CrowdingHash(100000), is(100000));
    ASSERT_TRUE(made);
    EXPECT_EQ(index.Find(CrowdingHash(100000), is(100000)), nullptr);
    index.Erase(fresh);
    for (const auto& [k, n] : model) ASSERT_EQ(index.Find(CrowdingHash(k), is(k))->records, n) << k;

    // Reserve and Clear keep the answers / empty the index.
    index.Reserve(5000);
    for (const auto& [k, n] : model) ASSERT_EQ(index.Find(CrowdingHash(k), is(k))->records, n) << k;
    index.Clear();
    EXPECT_EQ(index.Size(), 0u);
    for (const auto& [k, n] : model) EXPECT_EQ(index.Find(CrowdingHash(k), is(k)), nullptr) << k;
}

}  // namespace
}  // namespace qvr
