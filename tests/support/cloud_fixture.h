// One computer of the cloud tests: a migrated database in a scratch folder that talks to the
// in-process stand-in of the service, its secrets in an in-memory credential store, a fixed clock,
// and a line to the service that a test can cut ("offline") or tap (answer or hold one request).
//
// Everything installed here is process-wide (the transport, the credential store, the clock, the
// environment): one fixture at a time, as GoogleTest runs them.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "core/cloud/client.h"
#include "core/store/secret_store.h"
#include "core/store/secret_store_memory.h"
#include "core/store/secrets.h"
#include "core/store/settings.h"
#include "core/util/clock.h"
#include "tests/support/fake_cloud.h"
#include "tests/support/scoped_env.h"
#include "tests/support/store_rows.h"

namespace cairn::testing {

// The wire between the program and FakeCloud. A tap sees each request first and may answer it
// itself (or block the calling thread, to hold a run at that request).
class CloudLine {
 public:
  using Tap = std::function<std::optional<cloud::HttpResponse>(const cloud::HttpRequest&)>;

  explicit CloudLine(FakeCloud& cloud) : cloud_(cloud), pass_(cloud.transport()) {}

  cloud::Transport transport() {
    return [this](const cloud::HttpRequest& request) -> Result<cloud::HttpResponse> {
      if (down_) return CoreError("Couldn't connect to server");
      Tap tap;
      {
        std::lock_guard lock(mu_);
        tap = tap_;
      }
      if (tap) {
        if (auto answer = tap(request)) return *answer;
      }
      return pass_(request);
    };
  }

  void set_down(bool down) { down_ = down; }
  void set_tap(Tap tap) {
    std::lock_guard lock(mu_);
    tap_ = std::move(tap);
  }

 private:
  FakeCloud& cloud_;
  cloud::Transport pass_;
  std::atomic<bool> down_{false};
  std::mutex mu_;
  Tap tap_;
};

// The path of a request's address ("/v1/sync/push").
inline std::string request_path(const cloud::HttpRequest& request) {
  size_t scheme = request.url.find("://");
  size_t slash = request.url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
  return slash == std::string::npos ? "/" : request.url.substr(slash);
}

inline constexpr const char* kCloudBase = "http://127.0.0.1";

class CloudTest : public ::testing::Test {
 protected:
  CloudTest() {
    env_.unset("CAIRNSTONE_CLOUD_URL").unset("CAIRNSTONE_SECRETS").set("COMPUTERNAME", "desk-1");
    must(store::set_setting(s_.conn, "cloud.server", kCloudBase), "cloud.server");
  }

  std::optional<std::string> setting(const char* key) {
    return store::get_setting(s_.conn, key).value();
  }
  std::optional<std::string> secret(const char* key) {
    return store::read_secret(s_.conn, key).value();
  }
  // A device of the account signed in here, without the link flow.
  void sign_in_as(const std::string& email) {
    must(store::write_secret(s_.conn, "cloud.token", cloud_.sign_in(email)), "cloud.token");
    must(store::set_setting(s_.conn, "cloud.email", email), "cloud.email");
  }
  // Requests the service saw for a path.
  size_t requests(const std::string& path) const {
    size_t n = 0;
    for (const auto& r : cloud_.request_log()) n += r.path == path;
    return n;
  }
  size_t all_requests() const { return cloud_.request_log().size(); }

  ScopedEnv env_;
  store::MemoryCredentialStore creds_;
  store::ScopedCredentialStore scoped_creds_{creds_};
  FakeClock clock_{TimePoint(std::chrono::milliseconds(1'780'000'000'000))};
  ScopedClock scoped_clock_{clock_};
  FakeCloud cloud_;
  CloudLine line_{cloud_};
  cloud::ScopedCloudTransport transport_{line_.transport()};
  TestStore s_;
};

}  // namespace cairn::testing
