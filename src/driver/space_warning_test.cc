#include "driver/space_warning.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace qv {
namespace {

// The space a split needs is weighed in 64 bits: past 4 GiB the lookup's four bytes, and past
// 2 GiB a 32-bit product, would say an archive needs less than it does.
TEST(SpaceNeededTest, WeighsWholeSizes) {
  EXPECT_EQ(int64_t{10} << 30, SpaceNeeded(int64_t{5} << 30, 2));
  EXPECT_EQ(int64_t{9000000000}, SpaceNeeded(3000000000, 3));
  // A product past the largest value is the largest value, never a small or negative one.
  EXPECT_EQ(std::numeric_limits<int64_t>::max(),
            SpaceNeeded(std::numeric_limits<int64_t>::max() / 2, 3));
}

}  // namespace
}  // namespace qv
