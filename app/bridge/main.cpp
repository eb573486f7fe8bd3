// cairnstone-bridge: a test tool (never installed or shipped) that serves the program's commands
// and its page over loopback HTTP, so browser and end-to-end tests drive the real page against the
// real commands.
//
// It opens the database as the desktop start-up does (the data folder from CAIRNSTONE_HOME or the
// usual place; Claude Code's folder from CLAUDE_CONFIG_DIR), builds the same command layer, listens
// on a free port of 127.0.0.1 and prints one line, "http://127.0.0.1:PORT/?token=TOKEN". Endpoints:
//   POST /invoke/NAME   header X-Cairnstone-Token, body = the arguments object;
//                       200 with the answer, 422 with the error text as a JSON string, 401 without
//                       the token
//   GET  /events?token= server-sent events, "event: NAME" / "data: JSON"
//   GET  /              the page's index.html with the page-interface script injected
//   GET  /assets/...    the page's files
// Options: --web DIR (the built page; default: the build folder's web-dist, which the desktop build
// makes and embeds, else the source tree's web/dist); --updates (the build's own update server and
// key, as the desktop program uses them, so that an installed copy can be updated end to end;
// without it the update commands answer as a developer build). SIGINT or SIGTERM stop it. The cloud
// sign-in opens no browser here: its address is written on standard error instead.

#include <httplib.h>
#include <pthread.h>
#include <signal.h>
#include <sodium.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "app/bridge/event_hub.h"
#include "app/bridge/page.h"
#include "app/commands/commands.h"
#include "app/commands/state.h"
#include "app/shell/config.h"
#include "app/updates/release_updates.h"
#include "app/updates/updates.h"
#include "core/store/db.h"
#include "core/util/json_writer.h"

#ifndef CAIRN_WEB_DIST_BUILT
#define CAIRN_WEB_DIST_BUILT "web-dist"
#endif
#ifndef CAIRN_WEB_DIST_SOURCE
#define CAIRN_WEB_DIST_SOURCE "web/dist"
#endif

namespace fs = std::filesystem;
using namespace cairn;

namespace {

constexpr const char* kTokenHeader = "X-Cairnstone-Token";
constexpr const char* kJsonType = "application/json; charset=utf-8";
// The page's policy in the desktop window; the bridge's script is a file of its own so it passes.
constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:";

std::string new_token() {
  unsigned char bytes[16];
  randombytes_buf(bytes, sizeof bytes);
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  }
  return out;
}

bool token_matches(const std::string& given, const std::string& token) {
  return given.size() == token.size() &&
         sodium_memcmp(given.data(), token.data(), token.size()) == 0;
}

std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void unauthorized(httplib::Response& res) {
  res.status = 401;
  res.set_content(util::json_string("missing or wrong token"), "application/json");
}

}  // namespace

int main(int argc, char** argv) {
  std::error_code ec;
  bool release_updates = false;
  fs::path web_dir = fs::exists(fs::path(CAIRN_WEB_DIST_BUILT) / "index.html", ec)
                         ? fs::path(CAIRN_WEB_DIST_BUILT)
                         : fs::path(CAIRN_WEB_DIST_SOURCE);
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--web" && i + 1 < argc) {
      web_dir = argv[++i];
    } else if (arg == "--updates") {
      release_updates = true;
    } else {
      std::cerr << "usage: cairnstone-bridge [--web DIR] [--updates]\n";
      return 2;
    }
  }
  if (sodium_init() < 0) {
    std::cerr << "cairnstone-bridge: libsodium failed to start\n";
    return 101;
  }

  // SIGINT and SIGTERM are taken by one thread that stops the server; block them everywhere else
  // before any thread starts.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  auto conn = store::open_database(store::resolve_data_dir());
  if (!conn.ok()) {
    std::cerr << "could not open the Cairnstone database: " << conn.error().text() << "\n";
    return 101;
  }
  fs::path data_dir = store::data_dir_of(*conn);

  bridge::EventHub hub;
  auto commands = std::make_unique<commands::Commands>(std::move(conn).value(), data_dir, &hub);
  // A developer build's update manager answers the status and never checks; with --updates, the
  // desktop program's own (read before anything can change the install).
  updates::Updates no_updates(shell::kAppVersion, "", nullptr, nullptr);
  std::unique_ptr<updates::Updates> release;
  if (release_updates) {
    release = updates::make_release_updates(shell::kAppVersion,
                                            updates::ProcessImage::capture(argc, argv));
  }
  commands->state().updates = release ? release.get() : &no_updates;
  // A test tool starts no browser: the sign-in address is checked as the desktop checks it, and
  // only named on standard error.
  commands->state().opener = [](const std::string& url) -> Status {
    CAIRN_CHECK(integration::check_openable(url));
    std::cerr << "cairnstone-bridge: would open " << url << std::endl;
    return {};
  };
  const std::string token = new_token();

  httplib::Server server;
  // Nothing is compressed: the bridge only listens on loopback, where sending 2 MB takes a millisecond
  // and the library's only setting (Brotli at its highest quality) took seconds for a large map answer.
  // The library compresses whatever the request accepts, so the request's Accept-Encoding is dropped
  // before routing (the request object is the server's own, not a constant).
  server.set_pre_routing_handler([](const httplib::Request& req, httplib::Response&) {
    const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");
    return httplib::Server::HandlerResponse::Unhandled;
  });

  server.Post(R"(/invoke/([A-Za-z0-9_]+))",
              [&](const httplib::Request& req, httplib::Response& res) {
                if (!token_matches(req.get_header_value(kTokenHeader), token))
                  return unauthorized(res);
                const std::string args = req.body.empty() ? "{}" : req.body;
                commands::Answer answer = commands->invoke_sync(req.matches[1].str(), args);
                res.status = answer.ok ? 200 : 422;
                res.set_content(bridge::ascii_json(std::move(answer.json)), kJsonType);
              });
  server.Post(R"(/invoke/.*)", [&](const httplib::Request& req, httplib::Response& res) {
    if (!token_matches(req.get_header_value(kTokenHeader), token)) return unauthorized(res);
    // A name with other characters is no command; answer as the dispatcher would.
    commands::Answer answer = commands->invoke_sync(req.path.substr(8), "{}");
    res.status = answer.ok ? 200 : 422;
    res.set_content(bridge::ascii_json(std::move(answer.json)), kJsonType);
  });

  // The shell's events, sent by hand: lets browser tests see how the page takes an event that a
  // background worker of the program would send.
  server.Post(R"(/emit/([a-z-]+))", [&](const httplib::Request& req, httplib::Response& res) {
    if (!token_matches(req.get_header_value(kTokenHeader), token)) return unauthorized(res);
    hub.emit(req.matches[1].str(), req.body.empty() ? "null" : req.body);
    res.status = 204;
  });

  server.Get("/events", [&](const httplib::Request& req, httplib::Response& res) {
    if (!token_matches(req.get_param_value("token"), token)) return unauthorized(res);
    auto stream = hub.open_stream();
    res.set_header("Cache-Control", "no-store");
    bool greeted = false;
    res.set_chunked_content_provider(
        "text/event-stream", [stream, greeted](size_t, httplib::DataSink& sink) mutable {
          if (!greeted) {
            greeted = true;
            const std::string hello = ": connected\n\n";
            return sink.write(hello.data(), hello.size());
          }
          if (stream->closed()) return false;
          // A comment every few seconds keeps the connection open and finds closed ones.
          std::string frame = stream->next(std::chrono::seconds(5)).value_or(": keep-alive\n\n");
          if (stream->closed()) return false;
          return sink.write(frame.data(), frame.size());
        });
  });

  server.Get(bridge::kPageScriptPath, [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Cache-Control", "no-store");
    res.set_content(bridge::page_script(), "text/javascript");
  });
  auto serve_index = [&](const httplib::Request&, httplib::Response& res) {
    auto html = read_file(web_dir / "index.html");
    if (!html) {
      res.status = 404;
      res.set_content("the page is not built: no " + (web_dir / "index.html").string() + "\n",
                      "text/plain");
      return;
    }
    res.set_header("Content-Security-Policy", kContentSecurityPolicy);
    res.set_header("Cache-Control", "no-store");
    res.set_content(bridge::inject_page_script(*html), "text/html; charset=utf-8");
  };
  server.Get("/", serve_index);
  server.Get("/index.html", serve_index);
  // httplib refuses paths that climb out of the mounted folder.
  server.set_mount_point("/assets", (web_dir / "assets").string());

  const int port = server.bind_to_any_port("127.0.0.1");
  if (port < 0) {
    std::cerr << "cairnstone-bridge: could not listen on 127.0.0.1\n";
    return 1;
  }
  std::cout << "http://127.0.0.1:" << port << "/?token=" << token << std::endl;

  std::thread stopper([&] {
    int sig = 0;
    sigwait(&stop_signals, &sig);
    hub.close();
    server.stop();
  });
  stopper.detach();

  server.listen_after_bind();
  hub.close();
  commands.reset();  // waits for calls still running
  return 0;
}
