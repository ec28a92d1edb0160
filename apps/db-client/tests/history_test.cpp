// The local history list on its own: capacity and lookup by connection and generation.
#include <gtest/gtest.h>

#include "session/history.h"

namespace db_client {
namespace {

TEST(HistoryTest, DropsTheOldestBeyondCapacityAndFindsByConnectionAndGeneration) {
  QueryHistory history;
  const Uuid a = Uuid::random_v4();
  const Uuid b = Uuid::random_v4();
  for (std::uint64_t g = 1; g <= QueryHistory::kCapacity + 1; ++g)
    history.record({"SELECT " + std::to_string(g), "1 rows · 0.1 ms", g % 2 ? a : b, g});
  ASSERT_EQ(history.entries().size(), QueryHistory::kCapacity);
  EXPECT_EQ(history.entries().front().generation, 2u);
  EXPECT_EQ(history.find(a, 1), nullptr) << "the oldest entry is gone";
  ASSERT_NE(history.find(b, 2), nullptr);
  EXPECT_EQ(history.find(b, 2)->sql, "SELECT 2");
  EXPECT_EQ(history.find(a, 2), nullptr) << "the generation belongs to another connection";
  EXPECT_EQ(history.find(a, 21), &history.entries().back());
}

}  // namespace
}  // namespace db_client
