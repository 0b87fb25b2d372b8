// Routes learnt from other nodes must leave by age and by number, never pile up.
#include "cluster/bounded_map.h"

#include <gtest/gtest.h>

#include <functional>

namespace velanti::platform::testing {
using Map = BoundedMap<int, int, std::hash<int>>;
using namespace std::chrono_literals;

TEST(BoundedMap, EntriesLeaveAfterTheirAge) {
    Map map(100, 60s);
    const auto t0 = Map::Clock::now();
    map.Put(1, 10, t0);
    map.Put(2, 20, t0 + 30s);
    map.Prune(t0 + 61s);
    EXPECT_EQ(map.Find(1), nullptr);
    ASSERT_NE(map.Find(2), nullptr);
    EXPECT_EQ(*map.Find(2), 20);
}

TEST(BoundedMap, ARenewedEntryKeepsItsNewAge) {
    Map map(100, 60s);
    const auto t0 = Map::Clock::now();
    map.Put(1, 10, t0);
    map.Put(1, 11, t0 + 50s);
    map.Prune(t0 + 61s);
    ASSERT_NE(map.Find(1), nullptr);
    EXPECT_EQ(*map.Find(1), 11);
    map.Prune(t0 + 111s);
    EXPECT_EQ(map.Find(1), nullptr);
}

TEST(BoundedMap, TheOldestLeaveBeyondTheCapacity) {
    Map map(3, 3600s);
    const auto t0 = Map::Clock::now();
    for (int i = 0; i < 10; ++i)
        map.Put(i, i, t0 + std::chrono::seconds(i));
    EXPECT_EQ(map.size(), 3u);
    EXPECT_EQ(map.Find(6), nullptr);
    EXPECT_NE(map.Find(7), nullptr);
    EXPECT_NE(map.Find(9), nullptr);
}

} // namespace velanti::platform::testing
