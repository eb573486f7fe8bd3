// The cloud service client: the base address, the agent (user agent, one overall timeout, the
// proxy), the bearer token, and the mapping of every failure to an ApiError whose text is its code
// alone, so the page can look the code up.
//
// Requests go through libcurl with TLS verified against the system's CA store and no redirects
// followed (a redirect would carry the token elsewhere). A base address that is not https is
// refused unless its host is a loopback literal or "localhost" (util::is_loopback_host), and plain
// http never goes through a proxy, so the token never travels in clear. Statuses of 400 and
// above come back as answers and are mapped here. A test passes its own Transport instead of curl.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/cloud/strict_json.h"
#include "core/store/db.h"
#include "core/util/error.h"

namespace cairn::cloud {

// The typed payload of a CoreError from the service or the transport. The error's text is `code`.
struct ApiError {
  uint16_t status = 0;
  std::string code;
  std::string message;
};

// A CoreError whose text is the code and whose payload is the ApiError.
CoreError api_error(ApiError error);
// ApiError{0, "offline", text}.
CoreError transport_error_to_api_error(std::string text);

enum class Method { kGet, kPost, kDelete };

struct HttpRequest {
  Method method = Method::kPost;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // lower-case names
  std::optional<std::string> body;
};

struct HttpResponse {
  int status = 0;
  std::string body;
};

// Sends one request; an error is a transport failure (its text becomes the "offline" message).
using Transport = std::function<Result<HttpResponse>(const HttpRequest&)>;

inline constexpr size_t kMaxBodyBytes = 10 * 1024 * 1024;
inline constexpr std::string_view kUserAgent = "Cairnstone/0.6.10";

struct CloudAgent {
  std::string user_agent{kUserAgent};
  std::chrono::milliseconds timeout{30000};
  std::string proxy;     // "" for none
  std::string no_proxy;  // comma-separated hosts that bypass the proxy
  Transport transport;   // empty: libcurl
};

struct CloudClient {
  std::string base;
  std::optional<std::string> token;
  CloudAgent agent;
};

// $CAIRNSTONE_CLOUD_URL when non-empty, else the setting cloud.server (a failing read counts as
// absent), else the address built in; trailing "/" stripped.
std::string resolve_cloud_base_url(store::DbConnection& conn);
std::string resolve_cloud_base_url(const std::optional<std::string>& env,
                                   const std::optional<std::string>& setting,
                                   std::string_view built_in);
// The address built into this program ("" in a developer build).
std::string_view built_in_cloud_url();

// The proxy: the first set and valid one of ALL_PROXY, all_proxy, HTTPS_PROXY, https_proxy,
// HTTP_PROXY, http_proxy; NO_PROXY or no_proxy as the bypass list. The transport is the one a
// ScopedCloudTransport installed, else libcurl.
CloudAgent build_cloud_agent();
// From a lookup of the environment, for tests.
CloudAgent build_cloud_agent(const std::function<std::optional<std::string>(const char*)>& getenv);

// Installs a transport for every agent that build_cloud_agent() makes, process-wide, for the
// lifetime of the guard, restoring the previous one after (tests: the in-process stand-in of the
// service). Install it before starting the threads that use it.
class ScopedCloudTransport {
 public:
  explicit ScopedCloudTransport(Transport transport);
  ~ScopedCloudTransport();
  ScopedCloudTransport(const ScopedCloudTransport&) = delete;
  ScopedCloudTransport& operator=(const ScopedCloudTransport&) = delete;

 private:
  Transport previous_;
};

// A client with the stored token; no token is ApiError{401, "signed_out", "not signed in"}.
Result<CloudClient> make_cloud_client(store::DbConnection& conn);

// Sends one request and reads the answer as JSON. DELETE carries no body; GET none either; POST
// carries `body`, or {} when none is given.
Result<Json> send_cloud_request(const CloudClient& client, Method method, std::string_view path,
                                const std::optional<Json>& body = std::nullopt);

// As send_cloud_request, with the answer's text (valid UTF-8, under 10 MiB, a success status) left
// for the caller to read: parse_strict of it is what send_cloud_request returns.
Result<std::string> send_cloud_request_text(const CloudClient& client, Method method,
                                            std::string_view path,
                                            const std::optional<Json>& body = std::nullopt);

// The libcurl transport with the agent's settings.
Result<HttpResponse> curl_transport(const CloudAgent& agent, const HttpRequest& request);

}  // namespace cairn::cloud
