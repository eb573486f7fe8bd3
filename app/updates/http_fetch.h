// Fetching the manifest and the packages: the HTTP seam of the updater, and its libcurl form.
//
// Only HTTPS with certificate checks against the system CA store is allowed. A build configured
// for tests (CAIRN_UPDATE_LOOPBACK_HTTP, on with the tests) also takes plain HTTP to a loopback
// host (util::is_loopback_host), which the tests' local servers use; a release build does not.
// Redirects stay on HTTPS; from a loopback address none are followed. A body is read into memory up
// to a cap, and the whole transfer has a time limit: both are refused, never truncated. An HTTP
// error status is an ordinary answer: the caller decides its message.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "core/util/error.h"

namespace cairn::updates {

struct FetchLimits {
  size_t max_bytes = 0;
  std::chrono::seconds timeout{60};
  // A transfer slower than this for this long is given up: a server that drips a byte a second
  // would otherwise hold the check until the whole time limit has passed.
  long low_speed_bytes_per_second = 1024;
  std::chrono::seconds low_speed_time{30};
};

struct HttpResponse {
  long status = 0;
  std::string body;
};

class HttpFetcher {
 public:
  virtual ~HttpFetcher() = default;
  // GET `url`; thread-safe.
  virtual Result<HttpResponse> get(const std::string& url, const FetchLimits& limits) = 0;
};

// The libcurl fetcher.
std::unique_ptr<HttpFetcher> make_curl_fetcher();

// Refuses an address that is not HTTPS (or, in a build for tests, HTTP to a loopback address).
Status check_fetch_url(std::string_view url);

// "404 Not Found": the status with its standard reason phrase, or the number alone.
std::string status_text(long status);

}  // namespace cairn::updates
