#include "model/circuit/device_list_index.h"
#include "model/circuit/all_devices.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <vector>

namespace ondrix {
namespace {

// The table of idtag hashes through growth, deletes (freed slots inside probe chains) and repeats: it holds an idtag
// exactly while an entry of the list has it.
TEST(DeviceListIndex, HoldsAnIdtagWhileAnEntryHasIt) {
    std::vector<std::shared_ptr<Area>> areas;
    for (int i = 0; i < 5000; ++i) {
        areas.push_back(Area::makeDefault("a"));
    }
    DeviceListIndex index;
    index.start(0);
    index.built(0);
    for (std::size_t i = 0; i < areas.size(); ++i) {
        ASSERT_TRUE(index.current(i));
        index.added(*areas[i]); // grows from 16 slots, taking the keys along
    }
    EXPECT_TRUE(index.current(areas.size()));
    // Every other one deleted: the rest stay found behind the freed slots.
    for (std::size_t i = 0; i < areas.size(); i += 2) {
        index.removed(*areas[i], 1);
    }
    EXPECT_TRUE(index.current(areas.size() / 2));
    // A deleted idtag may still match by its 32-bit hash (a pass over the list then finds nothing): seldom.
    std::size_t false_hits = 0;
    for (std::size_t i = 0; i < areas.size(); ++i) {
        if (i % 2 == 1) {
            EXPECT_TRUE(index.mayHold(*areas[i])) << i;
        } else if (index.mayHold(*areas[i])) {
            ++false_hits;
        }
    }
    EXPECT_LE(false_hits, 3u);
    // Back again, and an idtag standing twice needs two deletes.
    index.added(*areas[0]);
    index.added(*areas[0]);
    EXPECT_TRUE(index.mayHold(*areas[0]));
    index.removed(*areas[0], 1);
    EXPECT_TRUE(index.mayHold(*areas[0]));
    index.removed(*areas[0], 1);
    EXPECT_FALSE(index.mayHold(*areas[0]));
    // An idtag set since makes it stale; a reset empties it.
    areas[1]->set_idtag("other");
    EXPECT_FALSE(index.current(areas.size() / 2));
    index.reset();
    EXPECT_FALSE(index.current(0));
    EXPECT_FALSE(index.mayHold(*areas[1]));
}

} // namespace
} // namespace ondrix
