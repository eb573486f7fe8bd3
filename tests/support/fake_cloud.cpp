/*
 * FakeCloud keeps an in-memory sign-in, key and item-sync protocol and answers every request
 * through handle(). handle() logs the request, takes the pending delay and any queued failure for
 * that path, then routes it under the mutex. Requests reach it in-process through transport(), or
 * over loopback HTTP through FakeCloudServer on httplib's threads. The control methods lock the
 * same mutex, while route(), account_of() and new_token() expect the caller to hold it. A started
 * link yields a token only after approve(), and pull and push refuse an account until a key id is
 * registered.
 */
#include "tests/support/fake_cloud.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>

namespace cairn::testing {
namespace {

using Json = nlohmann::json;

// Every error body has the same shape: {"error": code, "message": message}.
FakeAnswer error_answer(int status, const std::string& code, const std::string& message) {
  return {status, Json{{"error", code}, {"message", message}}.dump()};
}

FakeAnswer ok(const Json& body) { return {200, body.dump()}; }

// Only a string of exactly 32 characters from 0-9 and a-f passes, so upper-case hex or a
// 31-character id is refused.
bool is_key_id(const Json& v) {
  if (!v.is_string()) return false;
  const std::string& s = v.get_ref<const std::string&>();
  return s.size() == 32 && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

}  // namespace

cloud::Transport FakeCloud::transport() {
  // The lambda keeps `this`, so the FakeCloud must outlive every Transport made here.
  return [this](const cloud::HttpRequest& request) -> Result<cloud::HttpResponse> {
    FakeRequest r;
    // Any method other than GET or DELETE is recorded as POST.
    r.method = request.method == cloud::Method::kGet      ? "GET"
               : request.method == cloud::Method::kDelete ? "DELETE"
                                                          : "POST";
    std::string url = request.url;
    size_t scheme = url.find("://");
    size_t slash = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
    r.path = slash == std::string::npos ? "/" : url.substr(slash);
    // Names are copied as given, not lower-cased, so account_of() finds the token only if the
    // client named the header "authorization" in lower case.
    for (const auto& [name, value] : request.headers) r.headers[name] = value;
    // This overwrites any user-agent the request carried.
    r.headers["user-agent"] = std::string(cloud::kUserAgent);
    r.body = request.body.value_or("");
    FakeAnswer answer = handle(r);
    // This transport never returns an error Result; a failure from fail_next also arrives as an
    // ordinary HTTP response.
    return cloud::HttpResponse{answer.status, std::move(answer.body)};
  };
}

void FakeCloud::set_base(std::string base) {
  std::lock_guard lock(mu_);
  base_ = std::move(base);
}

void FakeCloud::approve(const std::string& code, const std::string& email) {
  std::lock_guard lock(mu_);
  // try_emplace leaves an existing account as it is. Every link with the code is marked, but poll
  // still refuses a link that is expired or consumed.
  accounts_.try_emplace(email);
  for (auto& [id, link] : links_) {
    if (link.code == code) link.approved_email = email;
  }
}

void FakeCloud::expire(const std::string& code) {
  std::lock_guard lock(mu_);
  for (auto& [id, link] : links_) {
    if (link.code == code) link.expired = true;
  }
}

void FakeCloud::revoke(const std::string& token) {
  std::lock_guard lock(mu_);
  // Later requests with this token get 401. The device stays in the account's list, so its slot is
  // not freed.
  tokens_.erase(token);
}

void FakeCloud::set_limits(const std::string& email, FakeLimits limits) {
  std::lock_guard lock(mu_);
  // operator[] creates the account if it is missing.
  accounts_[email].limits = limits;
}

std::string FakeCloud::new_token(const std::string& email, const std::string& device_name) {
  // counter_ rises twice per call, so the numbers differ: with counter_ at 2 and no tokens, the
  // device is "d3-test" and the token is "t4x0". Devices are only appended here and are removed
  // only when the account is deleted.
  std::string device = "d" + std::to_string(++counter_) + "-" + device_name;
  std::string token = "t" + std::to_string(++counter_) + "x" + std::to_string(tokens_.size());
  accounts_[email].devices.push_back(device);
  tokens_[token] = Token{email, device};
  return token;
}

std::string FakeCloud::sign_in(const std::string& email, const std::string& device_name) {
  std::lock_guard lock(mu_);
  // This skips the device limit that poll enforces.
  return new_token(email, device_name);
}

void FakeCloud::fail_next(const std::string& path, int status, std::string body) {
  std::lock_guard lock(mu_);
  // Failures queue in order. Each is consumed by the first request whose path matches it exactly.
  failures_.push_back({path, status, std::move(body)});
}

void FakeCloud::delay_next(std::chrono::milliseconds delay) {
  std::lock_guard lock(mu_);
  // A second call replaces the pending delay instead of adding to it.
  delay_ = delay;
}

std::vector<FakeRequest> FakeCloud::request_log() const {
  std::lock_guard lock(mu_);
  return log_;
}

std::vector<std::string> FakeCloud::link_codes() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const auto& id : link_order_) out.push_back(links_.at(id).code);
  return out;
}

std::optional<std::string> FakeCloud::key_id(const std::string& email) const {
  std::lock_guard lock(mu_);
  auto it = accounts_.find(email);
  // Gives nullopt both for an unknown account and for one without a key.
  return it == accounts_.end() ? std::nullopt : it->second.key_id;
}

size_t FakeCloud::live_items(const std::string& email) const {
  std::lock_guard lock(mu_);
  auto it = accounts_.find(email);
  if (it == accounts_.end()) return 0;
  return std::count_if(it->second.items.begin(), it->second.items.end(),
                       [](const auto& entry) { return !entry.second.deleted; });
}

size_t FakeCloud::stored_items(const std::string& email) const {
  std::lock_guard lock(mu_);
  auto it = accounts_.find(email);
  // Counts deleted items too, unlike live_items().
  return it == accounts_.end() ? 0 : it->second.items.size();
}

FakeAnswer FakeCloud::handle(const FakeRequest& request) {
  std::chrono::milliseconds delay{0};
  std::optional<Failure> failure;
  {
    std::lock_guard lock(mu_);
    // Requests that later fail or are delayed are still logged.
    log_.push_back(request);
    // exchange clears the delay, so only the next request waits, whatever its path.
    delay = std::exchange(delay_, std::chrono::milliseconds(0));
    auto it = std::find_if(failures_.begin(), failures_.end(),
                           [&](const Failure& f) { return f.path == request.path; });
    if (it != failures_.end()) {
      failure = *it;
      failures_.erase(it);
    }
  }
  // The sleep runs with the mutex released, so other threads' requests are answered meanwhile.
  if (delay.count() > 0) std::this_thread::sleep_for(delay);
  // A queued failure leaves all protocol state unchanged.
  if (failure) return {failure->status, failure->body};
  std::lock_guard lock(mu_);
  return route(request);
}

FakeCloud::Account* FakeCloud::account_of(const FakeRequest& request, std::string* device) {
  auto header = request.headers.find("authorization");
  // "Bearer " is 7 characters, hence substr(7). nullptr means no header, another scheme, an
  // unknown token, or a deleted account.
  if (header == request.headers.end() || !header->second.starts_with("Bearer ")) return nullptr;
  auto token = tokens_.find(header->second.substr(7));
  if (token == tokens_.end()) return nullptr;
  auto account = accounts_.find(token->second.email);
  if (account == accounts_.end()) return nullptr;
  if (device) *device = token->second.device;
  return &account->second;
}

FakeAnswer FakeCloud::route(const FakeRequest& request) {
  // Parsing does not throw. An empty body counts as {}, so GET and DELETE pass, but a body such as
  // "[]" gets 400 on every endpoint.
  Json body = Json::parse(request.body.empty() ? "{}" : request.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) {
    return error_answer(400, "bad_request", "the body is not a JSON object");
  }
  const std::string& path = request.path;
  const std::string& method = request.method;

  // Starting a link needs no sign-in. The code, id and secret share one counter value n.
  // expires_in is only reported; a link expires only through expire().
  if (method == "POST" && path == "/v1/link/start") {
    std::string n = std::to_string(++counter_);
    std::string id = "link-" + n;
    Link link{"K7QX-" + n, "secret-" + n, body.value("device_name", ""),
              false,       std::nullopt,  false};
    links_[id] = link;
    link_order_.push_back(id);
    return ok({{"code", link.code},
               {"url", base_ + "/link/" + link.code},
               {"link_id", id},
               {"secret", link.secret},
               {"expires_in", 600}});
  }
  if (method == "POST" && path == "/v1/link/poll") {
    auto it = links_.find(body.value("link_id", ""));
    // An unknown id, a consumed or expired link and a wrong secret all get the same 410.
    if (it == links_.end() || it->second.consumed || it->second.expired ||
        it->second.secret != body.value("secret", "")) {
      return error_answer(410, "link_expired", "this sign-in link has expired");
    }
    Link& link = it->second;
    if (!link.approved_email) return ok({{"status", "pending"}});
    Account& account = accounts_[*link.approved_email];
    // With the default limit of 5, a sixth device is refused. The link is not consumed, so it can
    // be polled again.
    if (account.devices.size() >= account.limits.devices) {
      return error_answer(403, "too_many_devices", "the account has no room for a device");
    }
    // Consumed before the token is made, so a second poll gets 410.
    link.consumed = true;
    std::string token = new_token(*link.approved_email, link.device_name);
    return ok({{"status", "approved"}, {"token", token}, {"email", *link.approved_email}});
  }

  std::string device;
  Account* account = account_of(request, &device);
  if (!account) return error_answer(401, "signed_out", "not signed in");
  std::string email;
  // The email is found by comparing addresses; std::map nodes do not move, so the pointer from
  // account_of() stays valid.
  for (auto& [e, a] : accounts_) {
    if (&a == account) email = e;
  }

  // items counts only live entries, but bytes adds payloads of deleted entries too.
  if (method == "GET" && path == "/v1/me") {
    uint64_t items = 0, bytes = 0;
    for (const auto& [id, stored] : account->items) {
      if (!stored.deleted) ++items;
      bytes += stored.payload.size();
    }
    return ok({{"email", email},
               {"sync",
                {{"key_id", account->key_id ? Json(*account->key_id) : Json(nullptr)},
                 {"items", items},
                 {"bytes", bytes}}},
               {"limits",
                {{"items", account->limits.items},
                 {"bytes", account->limits.bytes},
                 {"devices", account->limits.devices}}}});
  }
  if (method == "POST" && path == "/v1/me/key") {
    if (!body.contains("key_id") || !is_key_id(body["key_id"])) {
      return error_answer(400, "bad_request", "key_id must be 32 lower-case hex digits");
    }
    account->key_id = body["key_id"].get<std::string>();
    // Recording this device's key keeps key_check from reporting the change back to the device
    // that made it.
    device_keys_[device] = *account->key_id;
    return ok(Json::object());
  }
  // A device that never set a key or pushed has no entry, so it is never told of a change.
  auto key_check = [&]() -> std::optional<FakeAnswer> {
    if (!account->key_id) return error_answer(409, "no_key", "the account has no key");
    // A device that last used another key hears of the change once; it then either takes the new
    // key (its pushes carry the new key id) or keeps failing on push.
    auto known = device_keys_.find(device);
    if (known != device_keys_.end() && known->second != *account->key_id) {
      // Updated before answering, so the next pull from this device passes.
      known->second = *account->key_id;
      return error_answer(409, "key_changed", "the account's key changed");
    }
    return std::nullopt;
  };
  auto remote = [](const std::string& id, const Stored& s) {
    return Json{{"id", id},           {"rev", s.rev},         {"ts", s.ts},
                {"device", s.device}, {"deleted", s.deleted}, {"payload", s.payload}};
  };
  // Returns items with rev above `since`, in rising rev order, at most `limit`. With revs 1 to 5,
  // since 2 and limit 2, it returns 3 and 4 with more true, because 3 newer items exceed 2.
  if (method == "POST" && path == "/v1/sync/pull") {
    if (auto refused = key_check()) return *refused;
    int64_t since = body.value("since", int64_t{0});
    int64_t limit = body.value("limit", int64_t{500});
    std::vector<std::pair<int64_t, const std::string*>> newer;
    for (const auto& [id, stored] : account->items) {
      if (stored.rev > since) newer.emplace_back(stored.rev, &id);
    }
    // Revs are unique within an account because each stored item takes ++account->rev, so the sort
    // never compares the id pointers.
    std::sort(newer.begin(), newer.end());
    Json items = Json::array();
    for (size_t i = 0; i < newer.size() && static_cast<int64_t>(i) < limit; ++i) {
      items.push_back(remote(*newer[i].second, account->items.at(*newer[i].second)));
    }
    bool more = static_cast<int64_t>(newer.size()) > limit;
    return ok({{"items", std::move(items)}, {"more", more}});
  }
  // Push checks the key itself instead of using key_check: the body's key_id must equal the
  // account's, and a match records it as this device's key.
  if (method == "POST" && path == "/v1/sync/push") {
    if (!account->key_id) return error_answer(409, "no_key", "the account has no key");
    if (body.value("key_id", "") != *account->key_id) {
      return error_answer(409, "key_changed", "the account's key changed");
    }
    device_keys_[device] = *account->key_id;
    const Json& items = body["items"];
    if (!items.is_array()) return error_answer(400, "bad_request", "items must be a list");
    if (items.size() > 200) return error_answer(400, "bad_request", "at most 200 items a push");
    // Quota: the account as it would be after the push (counted without copying the items, so
    // that a large account stays cheap to push to).
    uint64_t live = 0, bytes = 0;
    for (const auto& [id, s] : account->items) {
      if (!s.deleted) ++live;
      bytes += s.payload.size();
    }
    // The quota is checked on the account as it would be after the push: a replaced item's count
    // and bytes come off, and the new item's go on.
    for (const Json& item : items) {
      auto found = account->items.find(item.value("id", ""));
      if (found != account->items.end()) {
        if (!found->second.deleted) --live;
        bytes -= found->second.payload.size();
      }
      // A deletion adds no live item, but its payload bytes still count.
      if (!item.value("deleted", false)) ++live;
      bytes += item.value("payload", "").size();
    }
    // Over either limit, the whole push is refused and nothing is stored.
    if (live > account->limits.items || bytes > account->limits.bytes) {
      return error_answer(403, "quota_exceeded", "the account is full");
    }
    Json accepted = Json::array(), rejected = Json::array();
    for (const Json& item : items) {
      std::string id = item.value("id", "");
      int64_t ts = item.value("ts", int64_t{0});
      auto found = account->items.find(id);
      // Only a strictly later stored ts wins. If the stored ts is 10, a push with ts 10 is
      // accepted and one with ts 9 is rejected, returning the stored version.
      if (found != account->items.end() && found->second.ts > ts) {
        rejected.push_back(remote(id, found->second));
        continue;
      }
      // account->rev survives sync/reset, so revs keep rising and a client's old `since` never
      // hides new items.
      Stored stored{++account->rev, ts, device, item.value("deleted", false),
                    item.value("payload", "")};
      account->items[id] = stored;
      accepted.push_back({{"id", id}, {"rev", stored.rev}});
    }
    return ok({{"accepted", std::move(accepted)}, {"rejected", std::move(rejected)}});
  }
  if (method == "POST" && path == "/v1/sync/reset") {
    // Devices, tokens, rev and device_keys_ stay. Until a key is set again, pull and push get
    // no_key; after that, devices recorded with the old key get key_changed once.
    account->items.clear();
    account->key_id.reset();
    return ok(Json::object());
  }
  if (method == "POST" && path == "/v1/device/sign-out") {
    // account_of() has already checked the header, so at() cannot throw. Only this request's token
    // is erased.
    auto header = request.headers.at("authorization");
    tokens_.erase(header.substr(7));
    return ok(Json::object());
  }
  if (method == "DELETE" && path == "/v1/me") {
    // Every token of the account goes, but links and device_keys_ stay. A later approve for the
    // same email starts a fresh account with rev 0.
    for (auto it = tokens_.begin(); it != tokens_.end();) {
      it = it->second.email == email ? tokens_.erase(it) : std::next(it);
    }
    accounts_.erase(email);
    return ok(Json::object());
  }
  // Only signed-in requests get here; an unknown endpoint without a token gets 401 first.
  return error_answer(404, "not_found", "no such endpoint");
}

FakeCloudServer::FakeCloudServer(FakeCloud& cloud, int port)
    : cloud_(cloud), server_(std::make_unique<httplib::Server>()) {
  auto serve = [this](const httplib::Request& req, httplib::Response& res) {
    FakeRequest r;
    r.method = req.method;
    r.path = req.path;
    for (const auto& [name, value] : req.headers) {
      std::string lower = name;
      // Names are lower-cased to meet FakeRequest's rule, so "Authorization" from a client is
      // found by account_of().
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      r.headers[lower] = value;
    }
    r.body = req.body;
    // HTTP requests take the same handle() path as the in-process transport, with the same
    // logging, delays and failures.
    FakeAnswer answer = cloud_.handle(r);
    res.status = answer.status;
    res.set_content(answer.body, "application/json");
  };
  // Every path is routed for these three methods; other methods are not registered here.
  server_->Get(".*", serve);
  server_->Post(".*", serve);
  server_->Delete(".*", serve);
  if (port > 0) {
    port_ = server_->bind_to_port("127.0.0.1", port) ? port : -1;
  } else {
    port_ = server_->bind_to_any_port("127.0.0.1");
  }
  // When binding fails, no thread starts and set_base is not called, but the destructor still
  // calls stop().
  if (port_ < 0) return;
  // Link URLs from /v1/link/start then point at this server.
  cloud_.set_base(base_url());
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // Requests made before the loop runs would wait in the socket's backlog anyway; this only keeps
  // a stop() in the destructor from racing the start. Bounded at about five seconds.
  for (int i = 0; i < 5000 && !server_->is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

FakeCloudServer::~FakeCloudServer() {
  // stop() must come before join(), or the join would wait on a loop that never ends.
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

}  // namespace cairn::testing
