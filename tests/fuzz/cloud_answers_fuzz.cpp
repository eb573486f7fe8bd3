// Answers of the cloud service as any server, or anything posing as one, may send them: one input
// is a status (chosen by the first byte) and a body, handed to the client's answer handling through
// its transport, then read as a pull page, a push result and their item lists, and every item's
// payload opened with the sync key. Every outcome must be a value or an error, and every error text
// valid UTF-8: it is stored in the settings and shown on the page. A failing status must come back
// as the service's error with its code.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/cloud/client.h"
#include "core/cloud/keys.h"
#include "core/cloud/records.h"
#include "core/util/text.h"

using namespace cairn;
using namespace cairn::cloud;

namespace {

constexpr int kStatuses[] = {200, 200, 200, 200, 201, 204, 301, 400, 401, 402,
                             403, 404, 409, 413, 422, 429, 500, 502, 503, 599};

void check_error(const char* what, const CoreError& error) {
  const std::string text = error.text();
  if (!util::is_valid_utf8(text)) {
    std::fprintf(stderr, "%s gave an error that is not UTF-8: %s\n", what, text.c_str());
    std::abort();
  }
}

template <class T>
void check(const char* what, const Result<T>& result) {
  if (!result.ok()) check_error(what, result.error());
}

MasterKey fuzz_key() {
  MasterKey key;
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i);
  return key;
}

void open_payloads(const std::vector<RemoteItem>& items) {
  static const MasterKey key = fuzz_key();
  for (const RemoteItem& item : items) check("decrypt_item", decrypt_item(key, item.id, item.payload));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int status = kStatuses[data[0] % std::size(kStatuses)];
  const std::string body(reinterpret_cast<const char*>(data + 1), size - 1);

  CloudClient client{"http://127.0.0.1:9", std::string("token"), CloudAgent{}};
  client.agent.transport = [&](const HttpRequest&) -> Result<HttpResponse> {
    return HttpResponse{status, body};
  };
  const Result<Json> answer = send_cloud_request(client, Method::kPost, "/v1/sync/pull", Json{});
  if (!answer.ok()) {
    check_error("send_cloud_request", answer.error());
    // A failing status always comes back as an error with a code to look up (the service's own,
    // or "offline" for an answer that is not UTF-8 text).
    const ApiError* api = answer.error().payload<ApiError>();
    if (status >= 400 && (!api || api->code.empty())) {
      std::fprintf(stderr, "a failing status carries no error code: %s\n",
                   answer.error().text().c_str());
      std::abort();
    }
    return 0;
  }
  const Json& value = *answer;

  const Result<PullPage> page = read_pull_page(value);
  check("read_pull_page", page);
  if (page.ok()) {
    if (page->items.size() != value["items"].size()) {
      std::fprintf(stderr, "a pull page lost items\n");
      std::abort();
    }
    open_payloads(page->items);
  }
  const Result<PushResult> pushed = read_push_result(value);
  check("read_push_result", pushed);
  if (pushed.ok()) open_payloads(pushed->rejected);
  check("parse_remote_items", parse_remote_items(value));
  check("parse_accepted_items", parse_accepted_items(value));
  if (value.is_object()) {
    for (const auto& [key, member] : value.items()) {
      check("parse_remote_items", parse_remote_items(member));
      check("parse_accepted_items", parse_accepted_items(member));
    }
  }
  return 0;
}
