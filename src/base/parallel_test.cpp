#include "base/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace corvane::base {
namespace {

// Every index runs exactly once, below and above the size where threads start.
TEST(ParallelFor, VisitsEachIndexOnce) {
  for (std::size_t count : {0u, 1u, 31u, 32u, 33u, 5000u}) {
    std::vector<std::atomic<int>> seen(count);
    ParallelFor(count, [&](std::size_t i) { seen[i].fetch_add(1); });
    for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(seen[i].load(), 1) << "count " << count << " index " << i;
  }
}

}  // namespace
}  // namespace corvane::base
