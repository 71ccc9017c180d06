// BanIndex against a plain map through random adds and erases, with a hash
// that sends many keys to the same few slots so that probe runs wrap around
// the table's end and erases shift slots back across it.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "stores/ban_index.h"

namespace qvr {
namespace {

struct Bucket {
    int key = 0;
    int records = 0;  // 0: empty
    uint64_t hash = 0;
    bool used = false;
    bool empty() const { return records == 0; }
};
struct KeyOf {
    int operator()(const Bucket& b) const { return b.key; }
};
// Eight keys share each home slot, and every home lies in the last sixteen
// slots of a 256-slot stretch, so runs reach the table's end and wrap.
struct CrowdingHash {
    uint64_t operator()(int k) const { return static_cast<uint64_t>(k / 8) * 0x9E3779B97F4A7C15ull | 0xF0; }
};
using Index = BanIndex<Bucket, int, KeyOf, CrowdingHash>;

TEST(BanIndex, AgreesWithAMapThroughAddsAndErasesWithCrowdedSlots) {
    std::mt19937 rng(3);
    Index index;
    std::map<int, int> model;
    for (int step = 0; step < 60000; ++step) {
        const int key = static_cast<int>(rng() % 300);
        const unsigned op = rng() % 3;
        if (op < 2) {
            auto [bucket, made] = index.Add(key);
            ASSERT_EQ(made, model.count(key) == 0) << step;
            if (made) bucket->key = key;
            ++bucket->records;
            ++model[key];
        } else if (Bucket* bucket = index.Find(key)) {
            ASSERT_TRUE(model.count(key)) << step;
            index.Erase(bucket);
            model.erase(key);
        } else {
            ASSERT_FALSE(model.count(key)) << step;
        }
        if (step % 1000 == 0) {
            for (int k = 0; k < 300; ++k) {
                const Bucket* b = index.Find(k);
                ASSERT_EQ(b != nullptr, model.count(k) == 1) << step << " key " << k;
                if (b) {
                    ASSERT_EQ(b->records, model[k]) << step << " key " << k;
                }
            }
        }
    }
    // An empty bucket just made is found by nothing and can be given back.
    auto [fresh, made] = index.Add(100000);
    ASSERT_TRUE(made);
    EXPECT_EQ(index.Find(100000), nullptr);
    index.Erase(fresh);
    for (const auto& [k, n] : model) ASSERT_EQ(index.Find(k)->records, n) << k;
}

}  // namespace
}  // namespace qvr
