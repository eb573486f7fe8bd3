/*
 * Exercises the update flow end to end on a scratch install against a loopback server. The
 * UpdateFlow fixture lays out version 0.6.10 behind a current symlink. Its Updates gets an updater
 * factory and a restart callback that both read fixture fields when they run, so a test sets
 * max_package_bytes, fail_install or restart_fails before the call that should see them. Each test
 * publishes a package and manifest, calls check_for_update or install_update, and compares the
 * status JSON, the recorded events, the server's hit counts and what the installed script prints.
 * The remaining tests cover the executable's location, which fetch URLs are allowed, a stalled
 * transfer and the command layer.
 */
#include "app/updates/updates.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <sstream>
#include <thread>

#include "app/commands/commands.h"
#include "app/commands/state.h"
#include "tests/support/command_fixture.h"
#include "tests/support/update_kit.h"

namespace cairn::updates {
namespace {

namespace fs = std::filesystem;
using testing::program_output;

// Keeps every emitted event as one "name payload" string. The mutex is needed because the
// concurrency test emits from two threads, and sent() hands back a copy taken under the lock.
class RecordingEvents final : public commands::EventSink {
 public:
  void emit(std::string_view name, std::string_view payload) override {
    std::lock_guard lock(mutex_);
    sent_.push_back(std::string(name) + " " + std::string(payload));
  }
  std::vector<std::string> sent() {
    std::lock_guard lock(mutex_);
    return sent_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> sent_;
};

// A shell script that prints `says`, so running current/cairnstone-desktop tells which release the
// link points at: script("old") prints "old\n", and a published 0.6.11 prints "new-0.6.11\n".
std::string script(const std::string& says) { return "#!/bin/sh\necho " + says + "\n"; }

// A release install of 0.6.10 in a scratch folder, a loopback update server and a throw-away key.
class UpdateFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both keys must exist before anything is signed; other_key is used only for the wrong-key
    // case.
    ASSERT_TRUE(key.ok() && other_key.ok()) << "minisign -G failed";
    // Mode 0755 lets program_output run the scripts directly.
    fs::permissions(root.write("versions/0.6.10/cairnstone-desktop", script("old")),
                    fs::perms(0755));
    fs::permissions(root.write("versions/0.6.10/cairnstone", script("old")), fs::perms(0755));
    // The link target is relative, and the tests read the running program through current/, so a
    // successful install shows up as a change in what this path prints.
    fs::create_directory_symlink("versions/0.6.10", root / "current");
    exe = root / "versions/0.6.10/cairnstone-desktop";
    // The third argument builds the updater and the fourth restarts the program; both lambdas
    // capture this and read the fixture's fields each time they run.
    updates = std::make_unique<Updates>(
        "0.6.10", exe,
        [this] {
          UpdaterConfig config;
          config.endpoint = server.url("/latest.json");
          config.public_key = key.pub_base64();
          config.current_version = "0.6.10";
          config.executable = exe;
          // RefusesAnOversizeDownloadAndABadManifest lowers this to 1000 after SetUp and expects
          // the cap to apply to its first check.
          config.max_package_bytes = max_package_bytes;
          // Lets a test fail the install. With fail_install set, install_update is expected to
          // report "installing version 0.6.11: disk full" and keep the release ready.
          config.install_hook = [this](InstallStep) -> Status {
            if (fail_install) return CoreError("disk full");
            return {};
          };
          return build_updater(std::move(config), nullptr);
        },
        [this]() -> Status {
          // Counts calls so tests can tell whether a restart was tried. With restart_fails set,
          // the returned error is expected after the "installed, but could not restart" text.
          ++restarts;
          if (restart_fails)
            return CoreError("starting current/cairnstone-desktop: Exec format error");
          return {};
        });
  }

  // A tarball holding both executables, each printing `says`.
  std::string package(const std::string& says) {
    return testing::pack_tree({{"cairnstone-desktop", script(says)}, {"cairnstone", script(says)}});
  }
  // A manifest naming `version`, with a single platform entry under platform_key() pointing at
  // `path` on the loopback server. `minisig` is stored in base64, so a test can pass any text,
  // such as "x", where a signature belongs.
  std::string manifest(const std::string& version, const std::string& path,
                       const std::string& minisig) {
    return R"({"version":")" + version + R"(","pub_date":"2026-12-01T10:00:00Z","notes":"",)" +
           R"("platforms":{")" + std::string(platform_key()) + R"(":{"url":")" + server.url(path) +
           R"(","signature":")" + testing::base64(minisig) + R"("}}})";
  }
  // Serves `version` as the latest release, signed by the test key with a matching comment.
  std::string publish(const std::string& version) {
    // Each version gets its own path, so hit counts for 0.6.11 and 0.6.12 stay apart.
    std::string path = "/cairnstone_" + version + ".tar.gz";
    std::string bytes = package("new-" + version);
    server.serve(path, bytes);
    // The trusted comment names the version, which the refusals test shows is compared against the
    // manifest's version.
    server.serve("/latest.json",
                 manifest(version, path, key.sign(bytes, "version:" + version + " file:x")));
    // Returned so the caller can count downloads of the package.
    return path;
  }
  // The status as a JSON string, read from the shared Updates without running a check.
  std::string status_json() { return update_status_json(current_update_status(*updates)); }
  // The expected status JSON. With nullptr, "ready" is null; ready_json("0.6.11") gives
  // {"current":"0.6.10","ready":"0.6.11","location":"ok"}.
  std::string ready_json(const char* v) {
    return std::string(R"({"current":"0.6.10","ready":)") +
           (v ? "\"" + std::string(v) + "\"" : "null") + R"(,"location":"ok"})";
  }

  testing::TempDir root;
  testing::MinisignKey key;
  testing::MinisignKey other_key;
  testing::UpdateServer server;
  RecordingEvents events;
  fs::path exe;
  // 256 << 20 is 268,435,456 bytes, which is 256 MiB.
  size_t max_package_bytes = size_t{256} << 20;
  bool fail_install = false;
  bool restart_fails = false;
  int restarts = 0;
  std::unique_ptr<Updates> updates;
};

// The manifest is fetched on every check (two hits after two checks), but the package only once
// while the ready version matches. update-ready is sent once per newly ready version, and
// publishing 0.6.12 then replaces the ready slot.
TEST_F(UpdateFlow, ACheckDownloadsANewerReleaseOnceAndSaysSoOnce) {
  std::string path = publish("0.6.11");
  EXPECT_EQ(status_json(), ready_json(nullptr));
  auto first = check_for_update(*updates, &events);
  ASSERT_TRUE(first.ok()) << first.error().text();
  EXPECT_EQ(update_status_json(*first), ready_json("0.6.11"));
  EXPECT_EQ(events.sent(), std::vector<std::string>{"update-ready " + ready_json("0.6.11")});
  EXPECT_EQ(server.hits(path), 1);

  auto again = check_for_update(*updates, &events);
  ASSERT_TRUE(again.ok()) << again.error().text();
  EXPECT_EQ(update_status_json(*again), ready_json("0.6.11"));
  EXPECT_EQ(server.hits(path), 1) << "the ready version is not downloaded again";
  EXPECT_EQ(events.sent().size(), 1u);
  EXPECT_EQ(server.hits("/latest.json"), 2);

  std::string newer = publish("0.6.12");
  auto replaced = check_for_update(*updates, &events);
  ASSERT_TRUE(replaced.ok()) << replaced.error().text();
  EXPECT_EQ(update_status_json(*replaced), ready_json("0.6.12"));
  EXPECT_EQ(events.sent().back(), "update-ready " + ready_json("0.6.12"));
  EXPECT_EQ(server.hits(newer), 1);
}

// Every case leaves nothing ready and the package unfetched. 0.6.10-rc.1 ranks below the release
// 0.6.10, so it is not newer, and a manifest with no entry for this platform is not an error.
TEST_F(UpdateFlow, NothingNewerMeansNoDownloadAndNoEvent) {
  std::string bytes = package("x");
  server.serve("/p.tar.gz", bytes);
  std::string sig = key.sign(bytes, "version:0.6.10");
  struct Case {
    const char* name;
    std::string manifest;
  } cases[] = {
      {"same version", manifest("0.6.10", "/p.tar.gz", sig)},
      {"older version", manifest("0.6.9", "/p.tar.gz", sig)},
      {"pre-release of the running version", manifest("0.6.10-rc.1", "/p.tar.gz", sig)},
      {"no entry for this platform",
       R"({"version":"0.7.0","platforms":{"windows-x86_64":{"url":"https://x","signature":"QQ=="}}})"},
  };
  for (const Case& c : cases) {
    // Each case replaces the manifest at the same path before its check.
    server.serve("/latest.json", c.manifest);
    auto r = check_for_update(*updates, &events);
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().text();
    EXPECT_EQ(update_status_json(*r), ready_json(nullptr)) << c.name;
  }
  EXPECT_EQ(server.hits("/p.tar.gz"), 0);
  EXPECT_TRUE(events.sent().empty());
}

// A check that fails after a release is ready must not clear it. Three failures follow one
// success, and the status and event count stay those of 0.6.11.
TEST_F(UpdateFlow, AFailedDownloadLeavesTheReadySlotAsItWas) {
  publish("0.6.11");
  ASSERT_TRUE(check_for_update(*updates, &events).ok());
  server.serve("/latest.json", manifest("0.6.12", "/missing.tar.gz", "x"));
  auto r = check_for_update(*updates, &events);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "Download request failed with status: 404 Not Found");
  EXPECT_EQ(status_json(), ready_json("0.6.11"));

  // A redirect from the loopback server is not followed; a plain-HTTP package elsewhere is refused
  // before any request.
  server.serve("/moved.tar.gz", "", 302);
  server.serve("/latest.json", manifest("0.6.12", "/moved.tar.gz", "x"));
  auto moved = check_for_update(*updates, &events);
  ASSERT_FALSE(moved.ok());
  EXPECT_EQ(moved.error().text(), "Download request failed with status: 302 Found");
  std::string plain = manifest("0.6.12", "/x", "x");
  // Swaps the loopback package URL in the manifest for a plain-HTTP one on another host, which
  // check_fetch_url refuses (see AllowsHttpsAndLoopbackHttpOnly).
  plain.replace(plain.find(server.url("/x")), server.url("/x").size(), "http://example.invalid/p");
  server.serve("/latest.json", plain);
  auto refused = check_for_update(*updates, &events);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(),
            "refusing http://example.invalid/p: updates are fetched over HTTPS only");
  EXPECT_EQ(status_json(), ready_json("0.6.11"));
  EXPECT_EQ(events.sent().size(), 1u);
}

// Every case is offered as 0.6.11, and every refusal starts with "refusing the package of version
// 0.6.11: " followed by the case's reason. No case may fill the ready slot or send an event.
TEST_F(UpdateFlow, RefusesEveryPackageThatIsNotTheSignedRelease) {
  std::string bytes = package("new");
  std::string good = key.sign(bytes, "version:0.6.11 file:x");
  std::string flipped = bytes;
  // XOR with 0x20 flips a single bit of the middle byte, leaving the size unchanged.
  flipped[flipped.size() / 2] ^= 0x20;
  std::string edited = good;
  // Changes the trusted comment inside an otherwise valid signature text, so the comment, not the
  // package, fails verification.
  edited.replace(edited.find("file:x"), 6, "file:y");
  // A validly signed older package offered as a newer release.
  std::string old_bytes = package("old-but-signed");
  struct Case {
    const char* name;
    std::string body;
    std::string minisig;
    const char* error;
  } cases[] = {
      {"flipped byte", flipped, good, "the package signature does not match the package"},
      {"other key", bytes, other_key.sign(bytes, "version:0.6.11"),
       "the package was signed with another key"},
      {"edited trusted comment", bytes, edited,
       "the trusted comment of the package signature was changed"},
      {"rollback", old_bytes, key.sign(old_bytes, "version:0.6.9"),
       "its signature names version 0.6.9"},
      {"no version signed", bytes, key.sign(bytes, "file:x"), "its signature names no version"},
      {"not a signature", bytes, "garbage", "the package signature is not a minisign signature"},
  };
  for (const Case& c : cases) {
    // Package and manifest are both replaced per case at fixed paths.
    server.serve("/p.tar.gz", c.body);
    server.serve("/latest.json", manifest("0.6.11", "/p.tar.gz", c.minisig));
    auto r = check_for_update(*updates, &events);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().text(), std::string("refusing the package of version 0.6.11: ") + c.error)
        << c.name;
    EXPECT_EQ(status_json(), ready_json(nullptr)) << c.name;
  }
  EXPECT_TRUE(events.sent().empty());
}

TEST_F(UpdateFlow, RefusesAnOversizeDownloadAndABadManifest) {
  // Set before the first check, so the updater used for it carries the 1000-byte cap.
  max_package_bytes = 1000;
  publish("0.6.11");
  // Overwrites the published package with 5000 bytes, five times the cap, under the same path the
  // manifest names.
  server.serve("/cairnstone_0.6.11.tar.gz", std::string(5000, 'x'));
  auto big = check_for_update(*updates, &events);
  ASSERT_FALSE(big.ok());
  EXPECT_NE(big.error().text().find("is larger than 1000 bytes"), std::string::npos)
      << big.error().text();

  struct Case {
    const char* name;
    int status;
    std::string body;
    const char* error;
  } cases[] = {
      {"server error", 500, "",
       "Update manifest request failed with status: 500 Internal Server Error"},
      {"not json", 200, "<html>", "the update manifest is malformed: not a JSON object"},
  };
  for (const Case& c : cases) {
    // With status 500 the body is empty; with 200 the body "<html>" reaches the manifest parser.
    server.serve("/latest.json", c.body, c.status);
    auto r = check_for_update(*updates, &events);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().text(), c.error) << c.name;
  }
  // Neither the oversize package nor the bad manifests made anything ready or sent an event.
  EXPECT_EQ(status_json(), ready_json(nullptr));
  EXPECT_TRUE(events.sent().empty());
}

// With nothing ready, install_update fails at once. A failed install keeps the release ready,
// leaves the old scripts in place and does not restart. The retry installs from the package
// already downloaded and restarts once.
TEST_F(UpdateFlow, InstallsTheReadyReleaseForRealAndRestarts) {
  Status empty = install_update(*updates);
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().text(), "no update is ready");

  publish("0.6.11");
  ASSERT_TRUE(check_for_update(*updates, &events).ok());
  fail_install = true;
  Status failed = install_update(*updates);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().text(), "installing version 0.6.11: disk full");
  EXPECT_EQ(status_json(), ready_json("0.6.11")) << "a failed install keeps the release ready";
  EXPECT_EQ(program_output((root / "current/cairnstone-desktop").string()), "old\n");
  EXPECT_EQ(restarts, 0);

  fail_install = false;
  Status installed = install_update(*updates);
  ASSERT_TRUE(installed.ok()) << installed.error().text();
  EXPECT_EQ(restarts, 1);
  EXPECT_EQ(program_output((root / "current/cairnstone-desktop").string()), "new-0.6.11\n");
  EXPECT_EQ(server.hits("/cairnstone_0.6.11.tar.gz"), 1) << "the retry needed no new download";
}

// A restart error after a good install still returns failure, but its text says the update is in
// place. The new scripts run, and the ready slot is empty, so the same release is not offered
// again.
TEST_F(UpdateFlow, ARestartThatFailsSaysTheUpdateIsInstalled) {
  publish("0.6.11");
  ASSERT_TRUE(check_for_update(*updates, &events).ok());
  restart_fails = true;
  Status s = install_update(*updates);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().text(),
            "the update was installed, but the program could not restart; it runs the new version "
            "after the next start: starting current/cairnstone-desktop: Exec format error");
  EXPECT_EQ(program_output((root / "current/cairnstone-desktop").string()), "new-0.6.11\n");
  EXPECT_EQ(status_json(), ready_json(nullptr)) << "an installed release is not offered again";
}

// server.hold keeps the package response open until release(), so the two checks overlap a running
// download.
TEST_F(UpdateFlow, StatusAnswersDuringADownloadAndChecksRunOneAfterAnother) {
  std::string path = publish("0.6.11");
  server.hold(path);
  std::thread first([&] { EXPECT_TRUE(check_for_update(*updates, &events).ok()); });
  std::thread second([&] { EXPECT_TRUE(check_for_update(*updates, &events).ok()); });
  // Polls up to 2000 times at 5 ms each, ten seconds in all, for the first package request to
  // arrive.
  for (int i = 0; i < 2000 && server.hits(path) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  int hits_while_held = server.hits(path);
  // Read while the download is held, so status must answer without waiting for the running check.
  std::string status_while_held = status_json();
  server.release();
  first.join();
  second.join();
  EXPECT_EQ(hits_while_held, 1);
  EXPECT_EQ(status_while_held, ready_json(nullptr)) << "nothing is ready while the download runs";
  // One package request in all: the second check ran after the first and found 0.6.11 already
  // ready.
  EXPECT_EQ(server.hits(path), 1) << "the second check found the release ready";
  EXPECT_EQ(events.sent().size(), 1u);
  EXPECT_EQ(status_json(), ready_json("0.6.11"));
}

// The wait callback receives each delay and returns whether to go on; here it stops on its third
// call. The loop waits 60 s, checks, waits 14400 s (four hours), checks, then stops at the third
// wait. That gives two manifest requests and two error lines.
TEST_F(UpdateFlow, TheLoopWaitsAMinuteThenChecksEveryFourHoursAndReportsFailures) {
  server.serve("/latest.json", "", 503);
  std::vector<long> waits;
  std::ostringstream errors;
  run_update_loop(
      *updates, &events,
      [&](std::chrono::seconds s) {
        waits.push_back(static_cast<long>(s.count()));
        return waits.size() < 3;
      },
      errors);
  EXPECT_EQ(waits, (std::vector<long>{60, 14400, 14400}));
  EXPECT_EQ(server.hits("/latest.json"), 2);
  EXPECT_EQ(
      errors.str(),
      "update check failed: Update manifest request failed with status: 503 Service Unavailable\n"
      "update check failed: Update manifest request failed with status: 503 Service Unavailable\n");
}

// Wires the fixture's Updates and event sink into the command state, then drives the same flow
// through update_status, check_updates and install_update. fx.ok returns the command's JSON
// answer, and fx.error returns its error text as a JSON string.
TEST_F(UpdateFlow, TheCommandsCheckInstallAndTellThePage) {
  testing::CommandFixture fx;
  fx.commands->state().updates = updates.get();
  fx.commands->state().events = &events;
  publish("0.6.11");
  EXPECT_EQ(fx.ok("update_status"), ready_json(nullptr));
  EXPECT_EQ(fx.ok("check_updates"), ready_json("0.6.11"));
  EXPECT_EQ(events.sent(), std::vector<std::string>{"update-ready " + ready_json("0.6.11")});
  EXPECT_EQ(fx.ok("update_status"), ready_json("0.6.11"));
  EXPECT_EQ(fx.ok("install_update"), "null") << "answered only because the test's restart returns";
  EXPECT_EQ(restarts, 1);
  EXPECT_EQ(program_output((root / "current/cairnstone-desktop").string()), "new-0.6.11\n");
  // After a successful install nothing is ready any more.
  EXPECT_EQ(fx.error("install_update"), R"("no update is ready")");

  server.serve("/latest.json", manifest("0.6.12", "/gone.tar.gz", "x"));
  // A later failed check reports the download error through the command.
  EXPECT_EQ(fx.error("check_updates"), R"("Download request failed with status: 404 Not Found")");
}

// An Updates built with no updater factory and no restart callback refuses checks, and its loop
// returns without waiting once, while status still answers. build_updater refuses a config without
// a public key and one with a plain-HTTP non-loopback endpoint.
TEST(Updates, WithoutConfigurationNothingIsCheckedOrInstalled) {
  Updates updates("0.6.10", "/opt/cairnstone/versions/0.6.10/cairnstone-desktop", nullptr, nullptr);
  EXPECT_FALSE(updates.configured());
  auto r = check_for_update(updates, nullptr);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "updates are not configured in this build");
  int waits = 0;
  std::ostringstream errors;
  run_update_loop(
      updates, nullptr, [&](std::chrono::seconds) { return ++waits < 3; }, errors);
  EXPECT_EQ(waits, 0);
  EXPECT_EQ(update_status_json(current_update_status(updates)),
            R"({"current":"0.6.10","ready":null,"location":"ok"})");

  UpdaterConfig no_key;
  no_key.endpoint = "https://updates.example/latest.json";
  EXPECT_EQ(build_updater(no_key, nullptr).error().text(),
            "updates are not configured in this build");
  UpdaterConfig plain_http;
  plain_http.endpoint = "http://updates.example/latest.json";
  plain_http.public_key = "x";
  EXPECT_EQ(build_updater(plain_http, nullptr).error().text(),
            "refusing http://updates.example/latest.json: updates are fetched over HTTPS only");
}

// A path beginning with /Volumes is a disk image, while one that merely contains /Volumes further
// in is ok. An AppTranslocation path is translocated. An empty path and the Windows paths, even
// those naming these folders, are ok.
TEST(Updates, LocationComesFromTheExecutablePath) {
  struct Case {
    const char* path;
    const char* location;
  } cases[] = {
      {"/opt/cairnstone/versions/0.6.10/cairnstone-desktop", "ok"},
      {"", "ok"},
      {"/private/var/folders/x/AppTranslocation/ABC/d/Cairnstone.app/Contents/MacOS/c",
       "translocated"},
      {"/Volumes/Cairnstone/Cairnstone.app/Contents/MacOS/c", "disk_image"},
      {"/Users/me/Volumes/Cairnstone", "ok"},
      {"C:\\Program Files\\Cairnstone\\cairnstone.exe", "ok"},
      {"C:\\Volumes\\AppTranslocation\\cairnstone.exe", "ok"},
  };
  for (const Case& c : cases) EXPECT_EQ(location_of(c.path), c.location) << c.path;
}

TEST(UpdateFetch, AllowsHttpsAndLoopbackHttpOnly) {
  struct Case {
    const char* url;
    bool ok;
  } cases[] = {
      {"https://updates.example/latest.json", true},
      {"http://127.0.0.1:8080/latest.json", true},
      {"http://[::1]:8080/latest.json", true},
      {"http://updates.example/latest.json", false},
      // One loopback rule for the whole program: libcurl answers "localhost" itself, without DNS.
      {"http://localhost/latest.json", true},
      {"http://127.0.0.1.evil.example/x", false},
      {"http://127.evil.example/x", false},
      {"ftp://updates.example/latest.json", false},
      {"file:///etc/passwd", false},
      {"not a url", false},
  };
  for (const Case& c : cases) EXPECT_EQ(check_fetch_url(c.url).ok(), c.ok) << c.url;
}

// A server that answers one request with headers and then a byte every 200 ms until the client
// hangs up (or five minutes pass).
class DrippingServer {
 public:
  // Binds to loopback with port 0 so the system picks a free port, which getsockname reads back. A
  // setup failure aborts the test binary.
  DrippingServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(listener_, 1) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      std::abort();
    }
    port_ = ntohs(addr.sin_port);
    // Serves a single connection: it reads the request once and promises 100000 bytes. It then
    // sends one byte every 200 ms, at most 1500 times (300 s), stopping when a send fails or stop_
    // is set.
    thread_ = std::thread([this] {
      int conn = ::accept(listener_, nullptr, nullptr);
      if (conn < 0) return;
      char buf[4096];
      (void)::recv(conn, buf, sizeof buf, 0);
      std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n";
      // MSG_NOSIGNAL turns a send on a closed connection into an error return instead of SIGPIPE,
      // which ends the loop once the client gives up.
      bool open = ::send(conn, head.data(), head.size(), MSG_NOSIGNAL) > 0;
      for (int i = 0; open && i < 1500 && !stop_; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        open = ::send(conn, "x", 1, MSG_NOSIGNAL) == 1;
      }
      ::close(conn);
    });
  }
  // Setting stop_ ends the drip within one 200 ms sleep. Shutting the listener down lets a thread
  // still blocked in accept return, so the join does not hang when no client connected.
  ~DrippingServer() {
    stop_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/pkg.tar.gz"; }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A server that sent one byte a second held a check for the whole fifteen-minute download limit:
// a transfer that stays below the low-speed limit for its time is given up.
TEST(UpdateFetch, ASlowDripIsGivenUp) {
  // The test expects about five bytes a second to count as too slow. With low_speed_time of 2 s,
  // the request should end within seconds, far before the 600 s timeout, with libcurl's "Operation
  // too slow" text after the URL.
  DrippingServer server;
  FetchLimits limits;
  limits.max_bytes = 1 << 20;
  limits.timeout = std::chrono::seconds(600);
  limits.low_speed_time = std::chrono::seconds(2);
  auto got = make_curl_fetcher()->get(server.url(), limits);
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(got.error().text().starts_with("requesting " + server.url() + ": Operation too slow"))
      << got.error().text();
}

// Without an Updates in the command state, update_status reports not configured. With an
// unconfigured one, status answers, install_update says nothing is ready and check_updates says
// not configured.
TEST(UpdateCommands, AnswerTheStatusAndRefuseAnInstallWithNothingReady) {
  testing::CommandFixture fx;
  EXPECT_EQ(fx.error("update_status"), R"("updates are not configured in this build")");
  Updates updates("0.6.10", "/opt/c/versions/0.6.10/cairnstone-desktop", nullptr, nullptr);
  fx.commands->state().updates = &updates;
  EXPECT_EQ(fx.ok("update_status"), R"({"current":"0.6.10","ready":null,"location":"ok"})");
  EXPECT_EQ(fx.error("install_update"), R"("no update is ready")");
  EXPECT_EQ(fx.error("check_updates"), R"("updates are not configured in this build")");
}

}  // namespace
}  // namespace cairn::updates
