#include "app/commands/runtime.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "tests/support/temp_dir.h"

namespace cairn::commands {
namespace {

TEST(RunBlocking, RunsTheWorkOnTheBlockingPoolWithAFreshConnection) {
  testing::TempDir dir;
  Runtime runtime(2);
  auto result = run_blocking(runtime, dir.path(), [](store::DbConnection& db) -> Result<bool> {
    EXPECT_TRUE(db.is_open());
    return BlockingPool::on_pool_thread();
  });
  ASSERT_TRUE(result.ok()) << result.error().text();
  EXPECT_TRUE(*result);
  EXPECT_TRUE(std::filesystem::exists(dir / "cairn.db"));

  // On a pool thread already, it runs in place rather than waiting on the pool from inside it.
  std::promise<bool> inner;
  runtime.submit_blocking([&] {
    auto r = run_blocking(runtime, dir.path(), [](store::DbConnection&) -> Result<bool> {
      return BlockingPool::on_pool_thread();
    });
    inner.set_value(r.ok() && *r);
  });
  EXPECT_TRUE(inner.get_future().get());
}

TEST(RunBlocking, PassesBackTheOpenErrorTheWorkErrorAndExceptions) {
  testing::TempDir dir;
  dir.write("not-a-folder", "x");
  Runtime runtime(1);
  bool ran = false;
  auto unopened = run_blocking(runtime, dir / "not-a-folder", [&](store::DbConnection&) -> Status {
    ran = true;
    return {};
  });
  EXPECT_FALSE(unopened.ok());
  EXPECT_FALSE(ran);

  auto failed = run_blocking(runtime, dir.path(), [](store::DbConnection&) -> Result<int> {
    return CoreError("work failed");
  });
  EXPECT_EQ(failed.error().text(), "work failed");

  EXPECT_THROW(run_blocking(runtime, dir.path(),
                            [](store::DbConnection&) -> Status { throw std::runtime_error("x"); }),
               std::runtime_error);
}

}  // namespace
}  // namespace cairn::commands
