// cairnstone-fake-cloud: the stand-in of the cloud service as a program of its own, for the browser
// suite (a test tool, never shipped). It serves the service's protocol on one free port of
// 127.0.0.1 and a control API on another, and prints one JSON line when both listen:
//   {"cloud":"http://127.0.0.1:P","control":"http://127.0.0.1:Q"}
// Control routes (JSON in and out):
//   GET  /links                    the sign-in codes, oldest first
//   POST /approve {email, code?}   approves that code, or the newest one; 404 without a link
//   POST /expire {code?}           the service says the link expired (the newest without a code)
//   POST /offline                  closes the service's port: every request fails to connect
//   POST /online                   serves again on the same port
//   POST /fail-next {path, status, body}   the next request to path gets that answer
//   POST /delay-next {ms}          the next request waits that long
//   GET  /requests                 [{method, path}] of every request the service saw
//   GET  /key-id?email=E           the account's registered key id, or null
// SIGINT or SIGTERM stop it.

#include <httplib.h>
#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "tests/support/fake_cloud.h"

namespace {

using Json = nlohmann::json;
using cairn::testing::FakeCloud;
using cairn::testing::FakeCloudServer;

void answer(httplib::Response& res, int status, const Json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

// The request's JSON object; an empty body is {}. Anything else is refused with 400.
bool read_body(const httplib::Request& req, httplib::Response& res, Json& out) {
  out = Json::parse(req.body.empty() ? "{}" : req.body, nullptr, false);
  if (out.is_discarded() || !out.is_object()) {
    answer(res, 400, {{"error", "the body is not a JSON object"}});
    return false;
  }
  return true;
}

// The given code, or the newest link's; empty when there is no link at all.
std::string pick_code(const FakeCloud& cloud, const Json& body) {
  if (body.contains("code") && body["code"].is_string()) return body["code"].get<std::string>();
  auto codes = cloud.link_codes();
  return codes.empty() ? std::string() : codes.back();
}

}  // namespace

int main() {
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  FakeCloud cloud;
  std::mutex service_mu;
  auto service = std::make_unique<FakeCloudServer>(cloud);
  const int service_port = service->port();
  if (service_port < 0) {
    std::cerr << "cairnstone-fake-cloud: no free port for the service\n";
    return 1;
  }

  httplib::Server control;
  control.Get("/links", [&](const httplib::Request&, httplib::Response& res) {
    answer(res, 200, cloud.link_codes());
  });
  control.Post("/approve", [&](const httplib::Request& req, httplib::Response& res) {
    Json body;
    if (!read_body(req, res, body)) return;
    std::string code = pick_code(cloud, body);
    if (code.empty()) return answer(res, 404, {{"error", "no sign-in link"}});
    cloud.approve(code, body.value("email", "ana@example.com"));
    answer(res, 200, {{"code", code}});
  });
  control.Post("/expire", [&](const httplib::Request& req, httplib::Response& res) {
    Json body;
    if (!read_body(req, res, body)) return;
    std::string code = pick_code(cloud, body);
    if (code.empty()) return answer(res, 404, {{"error", "no sign-in link"}});
    cloud.expire(code);
    answer(res, 200, {{"code", code}});
  });
  control.Post("/offline", [&](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(service_mu);
    service.reset();
    answer(res, 200, Json::object());
  });
  control.Post("/online", [&](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(service_mu);
    if (!service) service = std::make_unique<FakeCloudServer>(cloud, service_port);
    if (service->port() < 0) {
      service.reset();
      return answer(res, 500, {{"error", "the service's port is taken"}});
    }
    answer(res, 200, Json::object());
  });
  control.Post("/fail-next", [&](const httplib::Request& req, httplib::Response& res) {
    Json body;
    if (!read_body(req, res, body)) return;
    cloud.fail_next(body.value("path", ""), body.value("status", 500), body.value("body", ""));
    answer(res, 200, Json::object());
  });
  control.Post("/delay-next", [&](const httplib::Request& req, httplib::Response& res) {
    Json body;
    if (!read_body(req, res, body)) return;
    cloud.delay_next(std::chrono::milliseconds(body.value("ms", 0)));
    answer(res, 200, Json::object());
  });
  control.Get("/requests", [&](const httplib::Request&, httplib::Response& res) {
    Json out = Json::array();
    for (const auto& request : cloud.request_log()) {
      out.push_back({{"method", request.method}, {"path", request.path}});
    }
    answer(res, 200, out);
  });
  control.Get("/key-id", [&](const httplib::Request& req, httplib::Response& res) {
    auto id = cloud.key_id(req.get_param_value("email"));
    answer(res, 200, id ? Json(*id) : Json(nullptr));
  });

  const int control_port = control.bind_to_any_port("127.0.0.1");
  if (control_port < 0) {
    std::cerr << "cairnstone-fake-cloud: no free port for the control API\n";
    return 1;
  }
  std::thread control_thread([&] { control.listen_after_bind(); });
  std::cout << Json{{"cloud", "http://127.0.0.1:" + std::to_string(service_port)},
                    {"control", "http://127.0.0.1:" + std::to_string(control_port)}}
                   .dump()
            << std::endl;

  int signal_number = 0;
  sigwait(&stop_signals, &signal_number);
  control.stop();
  control_thread.join();
  std::lock_guard lock(service_mu);
  service.reset();
  return 0;
}
