// BanLookupTable against a plain map, through growth, cleared keys and cut keys.
#include "stores/ban_lookup_table.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

namespace qvr {
namespace {

TEST(BanLookupTable, AgreesWithAMapThroughGrowthAndClearedKeys) {
    BanLookupTable table;
    std::map<std::string, uint32_t> model;
    std::mt19937 rng(3);
    EXPECT_EQ(table.Find("nobody"), 0u);
    for (int step = 0; step < 20000; ++step) {
        std::string key = "k" + std::to_string(rng() % 3000);
        if (rng() % 7 == 0) key.append(40, 'x');  // cut to 31 characters
        // Zero is also what Find gives for an absent key, so the model can keep a cleared key as
        // an entry of 0 and still agree.
        const uint32_t end = rng() % 3 == 0 ? 0 : 1 + rng() % 1000;
        table.Set(key, end);
        // The model needs the cut form as its key: "k12" plus 40 x's is held as "k12" plus 28 x's,
        // still distinct from plain "k12".
        model[key.substr(0, BanLookupTable::MAX_KEY)] = end;
        if (step % 1000 == 0) {
            for (const auto& [k, e] : model) ASSERT_EQ(table.Find(k), e) << k;
        }
    }
    for (const auto& [k, e] : model) ASSERT_EQ(table.Find(k), e) << k;
    EXPECT_EQ(table.Find("absent"), 0u);
    // The explicit length keeps the zero bytes in the key; without it the view would end at the
    // first one and be empty.
    EXPECT_EQ(table.Find(std::string_view("\0\0\0\1", 4)), 0u);
}

}  // namespace
}  // namespace qvr
