// The single-instance lock, between this process and a separate one.
#include "bridge/instance.h"

#include <gtest/gtest.h>

#include "bridge/bridge.h"
#include "bridge/test_host_support.h"
#include "testing/temp_dir.h"

namespace corvane::bridge {
namespace {

TEST(InstanceLockTest, OneHolderAFolderAndItsPidIsSeenByOthersOnly) {
  corvane::testing::TempDir dir("corvane-lock");
  const std::string root = dir.Path("data");
  EXPECT_EQ(LockHolderPid(root), 0);  // no folder yet: nothing is made
  {
    auto lock = InstanceLock::Acquire(root);
    ASSERT_TRUE(lock) << lock.error().message;
    auto again = InstanceLock::Acquire(root);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message, kAlreadyRunning);
    // This process never counts as the application to itself, and asking
    // must not drop its lock (a record lock goes with any close of the file).
    EXPECT_EQ(LockHolderPid(root), 0);
    EXPECT_FALSE(InstanceLock::Acquire(root));
  }
  testing::Host host(root);  // another process takes it once released
  ASSERT_TRUE(host.ready());
  EXPECT_EQ(LockHolderPid(root), host.pid());
  auto refused = InstanceLock::Acquire(root);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, kAlreadyRunning);
  host.Stop();
  EXPECT_EQ(LockHolderPid(root), 0);
  EXPECT_TRUE(InstanceLock::Acquire(root));
}

}  // namespace
}  // namespace corvane::bridge
