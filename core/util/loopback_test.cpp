#include "core/util/loopback.h"

#include <gtest/gtest.h>

namespace cairn::util {
namespace {

// The cloud client's guard took every host that starts with "127.", so
// http://127.attacker.example received the bearer token in clear.
TEST(Loopback, OnlyLoopbackLiteralsAndLocalhostCount) {
  struct Case {
    const char* host;
    bool loopback;
  } cases[] = {
      {"localhost", true},
      {"LocalHost", true},
      {"127.0.0.1", true},
      {"127.255.3.4", true},
      {"[::1]", true},
      {"::1", true},
      {"[0:0:0:0:0:0:0:1]", true},
      {"127.attacker.example", false},
      {"127.0.0.1.attacker.example", false},
      {"127.0.0.1.", false},
      {"127.1", false},
      {"127.0.0.01", false},
      {"0x7f.0.0.1", false},
      {"128.0.0.1", false},
      {"10.0.0.1", false},
      {"localhost.attacker.example", false},
      {"localhostx", false},
      {"[::2]", false},
      {"[::ffff:127.0.0.1]", false},
      {"[::1", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_loopback_host(c.host), c.loopback) << c.host;
  }
}

}  // namespace
}  // namespace cairn::util
