/*
 * Checks that CAIRN_TRY passes an error up unchanged, that context lines stack outermost first,
 * and that a payload is found only under its own type.
 */
#include "core/util/error.h"

#include <gtest/gtest.h>

namespace cairn {
namespace {

Result<int> fails() { return CoreError("Permission denied"); }
Result<int> passes_up() {
  CAIRN_TRY(int v, fails());
  return v + 1;
}

TEST(CoreError, ContextLinesJoinOutermostFirst) {
  auto r = passes_up();
  ASSERT_FALSE(r.ok());
  CoreError e = std::move(r).error();
  e.context("creating /data");
  EXPECT_EQ(e.text(), "creating /data: Permission denied");
  EXPECT_EQ(e.message(), "creating /data");
}

TEST(CoreError, CarriesATypedPayload) {
  struct ApiError { int status; };
  CoreError e = CoreError("offline").with_payload(ApiError{503});
  ASSERT_NE(e.payload<ApiError>(), nullptr);
  EXPECT_EQ(e.payload<ApiError>()->status, 503);
  // payload<T> uses a pointer any_cast, so asking for any other type gives null instead of
  // throwing.
  EXPECT_EQ(e.payload<int>(), nullptr);
}

}  // namespace
}  // namespace cairn
