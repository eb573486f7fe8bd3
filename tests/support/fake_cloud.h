// A stand-in of the cloud service for tests (no real one runs here): the protocol's state and
// answers in one class, reachable in-process through a Transport or over loopback HTTP through
// FakeCloudServer, with a control API to steer it (approve a sign-in link, expire it, revoke a
// token, set limits, fail or delay the next request) and a log of every request it saw.
//
// State per account: the key id (none until one is registered), the stored items with a revision
// counter that keeps rising across resets, limits and devices. A push stores an item unless the
// stored version has a later ts, in which case the stored version comes back as rejected.
// Thread-safe: the HTTP server answers on its own threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/cloud/client.h"

namespace httplib {
class Server;
}

namespace cairn::testing {

struct FakeRequest {
  std::string method;
  std::string path;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
};

struct FakeAnswer {
  int status = 200;
  std::string body;
};

struct FakeLimits {
  uint64_t items = 100000;
  uint64_t bytes = uint64_t{1} << 32;
  uint64_t devices = 5;
};

class FakeCloud {
 public:
  explicit FakeCloud(std::string base = "http://127.0.0.1") : base_(std::move(base)) {}

  FakeAnswer handle(const FakeRequest& request);
  // The in-process transport: every request goes straight to handle().
  cloud::Transport transport();

  // ---- Control ----
  void set_base(std::string base);
  // Approves a pending link for the account (made when new).
  void approve(const std::string& link_code, const std::string& email);
  void expire(const std::string& link_code);
  void revoke(const std::string& token);
  void set_limits(const std::string& email, FakeLimits limits);
  // A signed-in device of the account, without the link flow; returns its token.
  std::string sign_in(const std::string& email, const std::string& device_name = "test");
  // The next request to `path` answers this status and raw body.
  void fail_next(const std::string& path, int status, std::string body);
  // The next request waits this long before it is answered.
  void delay_next(std::chrono::milliseconds delay);
  std::vector<FakeRequest> request_log() const;
  // Link codes in the order they were started.
  std::vector<std::string> link_codes() const;

  // ---- Looking in ----
  std::optional<std::string> key_id(const std::string& email) const;
  size_t live_items(const std::string& email) const;  // not deleted
  size_t stored_items(const std::string& email) const;

 private:
  struct Stored {
    int64_t rev = 0;
    int64_t ts = 0;
    std::string device;
    bool deleted = false;
    std::string payload;
  };
  struct Account {
    std::optional<std::string> key_id;
    std::map<std::string, Stored> items;
    int64_t rev = 0;
    FakeLimits limits;
    std::vector<std::string> devices;
  };
  struct Token {
    std::string email;
    std::string device;
  };
  struct Link {
    std::string code, secret, device_name;
    bool expired = false;
    std::optional<std::string> approved_email;
    bool consumed = false;
  };
  struct Failure {
    std::string path;
    int status;
    std::string body;
  };

  FakeAnswer route(const FakeRequest& request);
  Account* account_of(const FakeRequest& request, std::string* device);
  std::string new_token(const std::string& email, const std::string& device_name);

  mutable std::mutex mu_;
  std::string base_;
  std::map<std::string, Account> accounts_;
  std::map<std::string, Token> tokens_;
  std::map<std::string, Link> links_;  // by link id
  std::vector<std::string> link_order_;
  std::map<std::string, std::string> device_keys_;  // device -> last key id it pushed or set
  std::vector<FakeRequest> log_;
  std::vector<Failure> failures_;
  std::chrono::milliseconds delay_{0};
  int64_t counter_ = 0;
};

// FakeCloud over HTTP on 127.0.0.1 and a free port (or the given one), until destroyed. A port
// that cannot be bound leaves port() at -1.
class FakeCloudServer {
 public:
  explicit FakeCloudServer(FakeCloud& cloud, int port = 0);
  ~FakeCloudServer();
  FakeCloudServer(const FakeCloudServer&) = delete;
  FakeCloudServer& operator=(const FakeCloudServer&) = delete;

  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }

 private:
  FakeCloud& cloud_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace cairn::testing
