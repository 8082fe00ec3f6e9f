#include "core/seen_ids.hpp"

#include <gtest/gtest.h>

namespace zt {
namespace {

TEST(SeenIds, RepeatsAreDroppedAndTheOldestIsForgottenFirst) {
  SeenIds seen(1000);
  EXPECT_TRUE(seen_ids_insert(seen, "a"));
  EXPECT_FALSE(seen_ids_insert(seen, "a"));
  EXPECT_EQ(seen.members.size(), 1u);
  // Repeats do not make "a" younger.
  for (int i = 0; i < 500; ++i) EXPECT_FALSE(seen_ids_insert(seen, "a"));
  for (int i = 0; i < 999; ++i) ASSERT_TRUE(seen_ids_insert(seen, "id" + std::to_string(i)));
  EXPECT_FALSE(seen_ids_insert(seen, "a"));
  ASSERT_TRUE(seen_ids_insert(seen, "one more"));  // the 1001st distinct id
  EXPECT_EQ(seen.order.size(), 1000u);
  EXPECT_EQ(seen.members.size(), 1000u);
  EXPECT_TRUE(seen_ids_insert(seen, "a"));    // forgotten, so new again...
  EXPECT_TRUE(seen_ids_insert(seen, "id0"));  // ...which in turn forgot "id0"
}

TEST(SeenIds, AnEmptyIdIsAlwaysNewAndTakesNoPlace) {
  SeenIds seen(2);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(seen_ids_insert(seen, ""));
  EXPECT_TRUE(seen.order.empty());
  EXPECT_TRUE(seen.members.empty());
}

}  // namespace
}  // namespace zt
