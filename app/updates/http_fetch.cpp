/*
 * Fetches update manifests and packages through libcurl behind the HttpFetcher interface.
 * check_fetch_url decides which addresses are allowed, using split_url to read the scheme and
 * host. get() runs that check again before each request, sets up a fresh easy handle, and streams
 * the body through write_body into a capped Transfer. It then maps the outcome to a response or an
 * error, and status_text formats a code for messages.
 */
#include "app/updates/http_fetch.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <mutex>
#include <utility>

#include "core/util/loopback.h"

#ifndef CAIRN_UPDATE_LOOPBACK_HTTP
#define CAIRN_UPDATE_LOOPBACK_HTTP 0
#endif

namespace cairn::updates {
namespace {

// This is off unless the build defines CAIRN_UPDATE_LOOPBACK_HTTP as nonzero; when on, plain http
// to a loopback host also passes.
constexpr bool kLoopbackHttp = CAIRN_UPDATE_LOOPBACK_HTTP != 0;

struct UrlParts {
  std::string scheme;
  std::string host;
};

// The address is parsed with libcurl's own URL parser, so the scheme and host judged here are the
// ones libcurl will connect to. Any part that fails gives one error naming the address, and the
// returned strings are freed on every path.
Result<UrlParts> split_url(std::string_view url) {
  CURLU* u = curl_url();
  if (!u) return CoreError("out of memory");
  UrlParts parts;
  std::string text(url);
  CURLUcode rc = curl_url_set(u, CURLUPART_URL, text.c_str(), 0);
  char* scheme = nullptr;
  char* host = nullptr;
  if (rc == CURLUE_OK) rc = curl_url_get(u, CURLUPART_SCHEME, &scheme, 0);
  if (rc == CURLUE_OK) rc = curl_url_get(u, CURLUPART_HOST, &host, 0);
  if (rc == CURLUE_OK) {
    parts.scheme = scheme;
    parts.host = host;
  }
  curl_free(scheme);
  curl_free(host);
  curl_url_cleanup(u);
  if (rc != CURLUE_OK) return CoreError(fmt::format("`{}` is not a valid address", url));
  return parts;
}

struct Transfer {
  std::string body;
  size_t max_bytes = 0;
  bool too_large = false;
};

// This is the libcurl write callback. With max_bytes 100 and 90 bytes already held, a 20-byte
// chunk sets too_large and appends nothing.
size_t write_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  if (t->body.size() + n > t->max_bytes) {
    t->too_large = true;
    return 0;  // makes libcurl abort with CURLE_WRITE_ERROR
  }
  t->body.append(data, n);
  return n;
}

class CurlFetcher final : public HttpFetcher {
 public:
  CurlFetcher() {
    static std::once_flag once;
    // curl_global_init must run once before handles are used; call_once keeps fetchers built on
    // different threads from running it twice.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  }

  Result<HttpResponse> get(const std::string& url, const FetchLimits& limits) override {
    CAIRN_CHECK(check_fetch_url(url));
    CAIRN_TRY(UrlParts parts, split_url(url));
    // By this point check_fetch_url has refused http unless it goes to a loopback host in a test
    // build, so http here means a local server.
    bool loopback = parts.scheme == "http";
    CURL* curl = curl_easy_init();
    if (!curl) return CoreError("the HTTP client could not start");
    Transfer t;
    t.max_bytes = limits.max_bytes;
    char error[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    // Without this, libcurl may use signals for its timeouts, which does not work when get() runs
    // on several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, loopback ? "http" : "https");
    if (loopback) {
      // Loopback requests follow no redirect and skip any configured proxy, so they reach the
      // local server directly.
      curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
      curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    } else {
      curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
      curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
      curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
      curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
      curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    }
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(limits.timeout.count()));
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, limits.low_speed_bytes_per_second);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME,
                     static_cast<long>(limits.low_speed_time.count()));
    // This lets libcurl refuse early when the server announces a size over the cap; write_body
    // covers bodies whose size is not announced.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_bytes));
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "Cairnstone-updater");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    CURLcode rc = curl_easy_perform(curl);
    long status = 0;
    // The status is read before cleanup, and it stays 0 if no response arrived.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    // Both conditions mean the cap was hit, one from write_body and one from the announced size,
    // and both become the same message.
    if (t.too_large || rc == CURLE_FILESIZE_EXCEEDED) {
      return CoreError(
          fmt::format("the answer of {} is larger than {} bytes", url, limits.max_bytes));
    }
    if (rc != CURLE_OK) {
      // The error buffer usually names the specific cause; the generic text for the code is used
      // only when the buffer is empty.
      std::string why = error[0] ? error : curl_easy_strerror(rc);
      return CoreError(why).context(fmt::format("requesting {}", url));
    }
    // Any HTTP status, 404 or 500 included, comes back as a success for the caller to judge.
    return HttpResponse{status, std::move(t.body)};
  }
};

}  // namespace

std::unique_ptr<HttpFetcher> make_curl_fetcher() { return std::make_unique<CurlFetcher>(); }

Status check_fetch_url(std::string_view url) {
  CAIRN_TRY(UrlParts parts, split_url(url));
  if (parts.scheme == "https") return {};
  if (kLoopbackHttp && parts.scheme == "http" && util::is_loopback_host(parts.host)) return {};
  return CoreError(fmt::format("refusing {}: updates are fetched over HTTPS only", url));
}

std::string status_text(long status) {
  static constexpr std::pair<long, const char*> kReasons[] = {
      {200, "OK"},
      {204, "No Content"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {304, "Not Modified"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {408, "Request Timeout"},
      {410, "Gone"},
      {429, "Too Many Requests"},
      {500, "Internal Server Error"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
  };
  // 404 gives "404 Not Found", while an unlisted 418 gives just "418".
  for (const auto& [code, reason] : kReasons) {
    if (code == status) return fmt::format("{} {}", code, reason);
  }
  return std::to_string(status);
}

}  // namespace cairn::updates
