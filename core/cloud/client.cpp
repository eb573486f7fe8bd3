/*
 * Sends requests to the cloud service and turns every failure into a CoreError carrying an
 * ApiError. The base address comes from the environment, the "cloud.server" setting or the build,
 * the proxy from the environment, and the bearer token from the secret store, all gathered into a
 * CloudClient by make_cloud_client. send_cloud_request_text checks the address, builds the
 * HttpRequest and hands it either to the process-wide transport installed by ScopedCloudTransport
 * or to libcurl, then checks the answer's size, encoding and status. Every libcurl use first runs
 * ensure_curl.
 */
#include "core/cloud/client.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <cstdlib>
#include <memory>
#include <mutex>

#include "core/store/secrets.h"
#include "core/store/settings.h"
#include "core/util/loopback.h"
#include "core/util/text.h"

#ifndef CAIRN_CLOUD_URL
// Left empty, the base address resolves to empty unless set at run time, and every request then
// fails as "offline".
#define CAIRN_CLOUD_URL ""
#endif

namespace cairn::cloud {
namespace {

// Unset gives none, while set but empty gives an empty string; the callers treat those two cases
// differently.
std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

// call_once makes the global libcurl setup run exactly once, even when several threads make their
// first request together.
void ensure_curl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Only asks whether libcurl's URL parser accepts the text; if the parser cannot be allocated, the
// text counts as invalid.
bool valid_url(const std::string& text) {
  ensure_curl();
  CURLU* url = curl_url();
  if (!url) return false;
  CURLUcode rc = curl_url_set(url, CURLUPART_URL, text.c_str(), 0);
  curl_url_cleanup(url);
  return rc == CURLUE_OK;
}

// Scheme and host of an address, or none when it does not parse.
std::optional<std::pair<std::string, std::string>> scheme_and_host(const std::string& text) {
  ensure_curl();
  CURLU* url = curl_url();
  if (!url) return std::nullopt;
  std::optional<std::pair<std::string, std::string>> out;
  if (curl_url_set(url, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    if (curl_url_get(url, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(url, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
      out.emplace(util::to_lower(scheme), util::to_lower(host));
    }
    // Both are freed whichever get failed; curl_free does nothing with a null pointer.
    curl_free(scheme);
    curl_free(host);
  }
  curl_url_cleanup(url);
  return out;
}

// Guards g_transport; a request copies the transport out under the lock, so a scope that ends
// mid-request does not touch the copy it is using.
std::mutex g_transport_mu;
Transport g_transport;  // empty: libcurl

Transport installed_transport() {
  std::lock_guard lock(g_transport_mu);
  return g_transport;
}

// Per-transfer state handed to on_data through CURLOPT_WRITEDATA; the handle is kept so the
// declared length can be read on the first piece.
struct Received {
  CURL* handle = nullptr;
  std::string body;
  bool sized = false;  // room made for the length the answer declares
  bool too_long = false;
};

size_t on_data(char* data, size_t size, size_t count, void* user) {
  auto* received = static_cast<Received*>(user);
  size_t n = size * count;
  // The limit is checked before appending, so the body never exceeds kMaxBodyBytes; curl_transport
  // tests too_long before the result code, so this reason wins over the bare write error.
  if (received->body.size() + n > kMaxBodyBytes) {
    received->too_long = true;
    return 0;  // ends the transfer with CURLE_WRITE_ERROR
  }
  if (!received->sized) {
    // The room for the whole answer at once: grown piece by piece, a pull's answers of half a
    // megabyte and more were copied again at every doubling, into memory fresh each time
    // (a tenth of the pulling thread's time in a first pull, bench/cloud_bench, perf).
    received->sized = true;
    // The length is -1 when the answer declares none. Nothing is reserved for a length of zero or
    // one above the limit, and a reservation only presizes the string: appending still grows it if
    // more arrives.
    curl_off_t length = -1;
    if (curl_easy_getinfo(received->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) ==
            CURLE_OK &&
        length > 0 && static_cast<uint64_t>(length) <= kMaxBodyBytes) {
      received->body.reserve(static_cast<size_t>(length));
    }
  }
  received->body.append(data, n);
  return n;
}

}  // namespace

// The code is copied out first, because the whole ApiError then moves into the payload.
CoreError api_error(ApiError error) {
  std::string code = error.code;
  return CoreError(std::move(code)).with_payload(std::move(error));
}

// Status 0 with code "offline" marks every failure where no usable HTTP answer came back.
CoreError transport_error_to_api_error(std::string text) {
  return api_error(ApiError{0, "offline", std::move(text)});
}

std::string_view built_in_cloud_url() { return CAIRN_CLOUD_URL; }

std::string resolve_cloud_base_url(const std::optional<std::string>& env_value,
                                   const std::optional<std::string>& setting,
                                   std::string_view built_in) {
  std::string base;
  if (env_value && !env_value->empty()) {
    base = *env_value;
  } else if (setting) {
    base = *setting;
  } else {
    base = built_in;
  }
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

std::string resolve_cloud_base_url(store::DbConnection& conn) {
  std::optional<std::string> setting;
  auto read = store::get_setting(conn, "cloud.server");
  // A failed read of the setting counts as no setting, so the built-in address is used.
  if (read.ok()) setting = *read;
  return resolve_cloud_base_url(env("CAIRNSTONE_CLOUD_URL"), setting, built_in_cloud_url());
}

// The first proxy that is non-empty and parses wins, in the order listed; other values are skipped
// silently. An upper-case NO_PROXY wins even when it is empty.
CloudAgent build_cloud_agent(const std::function<std::optional<std::string>(const char*)>& getenv) {
  CloudAgent agent;
  for (const char* name :
       {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"}) {
    auto value = getenv(name);
    if (value && !value->empty() && valid_url(*value)) {
      agent.proxy = *value;
      break;
    }
  }
  if (auto v = getenv("NO_PROXY")) {
    agent.no_proxy = *v;
  } else if (auto w = getenv("no_proxy")) {
    agent.no_proxy = *w;
  }
  return agent;
}

CloudAgent build_cloud_agent() {
  // The environment reader is a parameter so the proxy rules can be driven without the real
  // environment.
  CloudAgent agent = build_cloud_agent(env);
  agent.transport = installed_transport();
  return agent;
}

ScopedCloudTransport::ScopedCloudTransport(Transport transport) {
  std::lock_guard lock(g_transport_mu);
  // The previous transport is restored by the destructor, so nested scopes unwind back to the
  // outer one.
  previous_ = std::exchange(g_transport, std::move(transport));
}

ScopedCloudTransport::~ScopedCloudTransport() {
  std::lock_guard lock(g_transport_mu);
  g_transport = std::move(previous_);
}

Result<CloudClient> make_cloud_client(store::DbConnection& conn) {
  CAIRN_TRY(auto token, store::read_secret(conn, "cloud.token"));
  // A missing token fails as 401 before any request is made, while a failed read is passed up as
  // its own error.
  if (!token) return api_error(ApiError{401, "signed_out", "not signed in"});
  return CloudClient{resolve_cloud_base_url(conn), std::move(token), build_cloud_agent()};
}

Result<HttpResponse> curl_transport(const CloudAgent& agent, const HttpRequest& request) {
  ensure_curl();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return CoreError("could not start an HTTP request");
  CURL* h = curl.get();
  Received received;
  received.handle = h;
  curl_slist* headers = nullptr;
  for (const auto& [name, value] : request.headers) {
    headers = curl_slist_append(headers, (name + ": " + value).c_str());
  }
  // The header list must outlive curl_easy_perform because libcurl keeps the pointer; both owners
  // free on every return.
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_list(headers,
                                                                          curl_slist_free_all);
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_USERAGENT, agent.user_agent.c_str());
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(agent.timeout.count()));
  // A redirect comes back with its own status and is not followed.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps libcurl from using signals for its timeouts, which matters when requests run on several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  // Plain http is only ever loopback (send_cloud_request checks): it goes straight there, never
  // through a proxy, which would see the bearer token in clear.
  auto where = scheme_and_host(request.url);
  // An address that does not parse counts as plain, so it gets the stricter handling: http only
  // and no proxy.
  bool plain = !where || where->first != "https";
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, plain ? "http" : "https");
  if (plain) {
    // An empty proxy together with "*" for no-proxy turns off any proxy, including one libcurl
    // would take from the environment.
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  } else {
    // An empty agent proxy also means a direct connection.
    curl_easy_setopt(h, CURLOPT_PROXY, agent.proxy.c_str());
    if (!agent.no_proxy.empty()) curl_easy_setopt(h, CURLOPT_NOPROXY, agent.no_proxy.c_str());
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &received);
  switch (request.method) {
    case Method::kGet:
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
      break;
    case Method::kDelete:
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "DELETE");
      break;
    case Method::kPost:
      curl_easy_setopt(h, CURLOPT_POST, 1L);
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body ? request.body->c_str() : "");
      // The size is given explicitly, so the body is not measured as a C string.
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(request.body ? request.body->size() : 0));
      break;
  }
  CURLcode rc = curl_easy_perform(h);
  if (received.too_long) return CoreError("the answer is longer than 10 MiB");
  if (rc != CURLE_OK) return CoreError(curl_easy_strerror(rc));
  long status = 0;
  // Stays 0 if libcurl has no response code.
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  return HttpResponse{static_cast<int>(status), std::move(received.body)};
}

Result<std::string> send_cloud_request_text(const CloudClient& client, Method method,
                                            std::string_view path,
                                            const std::optional<Json>& body) {
  if (client.base.empty()) {
    return api_error(ApiError{0, "offline", "no cloud service address is configured"});
  }
  auto where = scheme_and_host(client.base);
  if (!where) return transport_error_to_api_error("the cloud service address does not parse");
  // Allowed are https, or http only when util::is_loopback_host accepts the host; everything else
  // is refused before any connection.
  if (where->first != "https" &&
      !(where->first == "http" && util::is_loopback_host(where->second))) {
    return transport_error_to_api_error("the cloud service address must use https: " + client.base);
  }

  HttpRequest request;
  request.method = method;
  request.url = client.base + std::string(path);
  if (client.token) request.headers.emplace_back("authorization", "Bearer " + *client.token);
  if (method == Method::kPost) {
    request.headers.emplace_back("content-type", "application/json; charset=utf-8");
    // Invalid UTF-8 inside the JSON is replaced instead of throwing; a POST with no body sends
    // "{}".
    request.body = body ? body->dump(-1, ' ', false, Json::error_handler_t::replace) : "{}";
  }
  auto answer = client.agent.transport ? client.agent.transport(request)
                                       : curl_transport(client.agent, request);
  if (!answer.ok()) return transport_error_to_api_error(answer.error().text());
  HttpResponse& response = *answer;
  // Checked again because an installed transport does not go through on_data's limit.
  if (response.body.size() > kMaxBodyBytes) {
    return transport_error_to_api_error("the answer is longer than 10 MiB");
  }
  if (!util::is_valid_utf8(response.body)) {
    return transport_error_to_api_error("the answer is not UTF-8 text");
  }
  if (response.status >= 400) {
    std::string code = "http_error";
    std::string message = response.body;
    // Parsing without exceptions yields a discarded value for non-JSON text. For a 404 answering
    // "not found", the code stays "http_error" and the message is that text.
    Json parsed = Json::parse(response.body, nullptr, false);
    if (parsed.is_object()) {
      // An empty code would reach the page and the stored last error as an empty text, which
      // reads as no error at all: it counts as no code.
      if (auto e = parsed.find("error");
          e != parsed.end() && e->is_string() && !e->get_ref<const std::string&>().empty()) {
        code = *e;
      }
      // A string "message" replaces the body even when it is empty.
      if (auto m = parsed.find("message"); m != parsed.end() && m->is_string()) message = *m;
    }
    return api_error(
        ApiError{static_cast<uint16_t>(response.status), std::move(code), std::move(message)});
  }
  return std::move(response.body);
}

Result<Json> send_cloud_request(const CloudClient& client, Method method, std::string_view path,
                                const std::optional<Json>& body) {
  CAIRN_TRY(std::string text, send_cloud_request_text(client, method, path, body));
  // Only answers below 400 reach the parse; a body that does not parse fails here rather than as
  // an ApiError.
  return parse_strict(text);
}

}  // namespace cairn::cloud
