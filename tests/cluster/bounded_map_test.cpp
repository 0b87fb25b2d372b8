// Routes learnt from other nodes must leave by age and by number, never pile up.
#include "cluster/bounded_map.h"

#include <gtest/gtest.h>

#include <functional>

using namespace velanti::platform;
using Map = BoundedMap<int, int, std::hash<int>>;
using namespace std::chrono_literals;

TEST(BoundedMap, EntriesLeaveAfterTheirAge) {
    Map map(100, 60s);
    const auto t0 = Map::Clock::now();
    map.put(1, 10, t0);
    map.put(2, 20, t0 + 30s);
    map.prune(t0 + 61s);
    EXPECT_EQ(map.find(1), nullptr);
    ASSERT_NE(map.find(2), nullptr);
    EXPECT_EQ(*map.find(2), 20);
}

TEST(BoundedMap, ARenewedEntryKeepsItsNewAge) {
    Map map(100, 60s);
    const auto t0 = Map::Clock::now();
    map.put(1, 10, t0);
    map.put(1, 11, t0 + 50s);
    map.prune(t0 + 61s);
    ASSERT_NE(map.find(1), nullptr);
    EXPECT_EQ(*map.find(1), 11);
    map.prune(t0 + 111s);
    EXPECT_EQ(map.find(1), nullptr);
}

TEST(BoundedMap, TheOldestLeaveBeyondTheCapacity) {
    Map map(3, 3600s);
    const auto t0 = Map::Clock::now();
    for (int i = 0; i < 10; ++i)
        map.put(i, i, t0 + std::chrono::seconds(i));
    EXPECT_EQ(map.size(), 3u);
    EXPECT_EQ(map.find(6), nullptr);
    EXPECT_NE(map.find(7), nullptr);
    EXPECT_NE(map.find(9), nullptr);
}
