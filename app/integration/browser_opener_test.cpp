#include "app/integration/browser_opener.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/fake_claude.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace cairn::integration {
namespace {

using testing::ScopedEnv;
using testing::TempDir;
using testing::write_script;
namespace fs = std::filesystem;

// Refused cases include hosts that only begin with a loopback name, a user part before the host, a
// non-numeric port, a backslash, white space, other schemes and an https address with an empty
// authority.
TEST(BrowserOpener, OpensOnlyHttpsAndLoopbackHttp) {
  struct Case {
    const char* url;
    bool open;
  } cases[] = {
      {"https://cloud.example.com/link?code=ABCD", true},
      {"HTTPS://cloud.example.com", true},
      {"https://cloud.example.com:8443/a#b", true},
      {"http://127.0.0.1:4100/link", true},
      {"http://localhost/link", true},
      {"http://LOCALHOST:80", true},
      {"http://[::1]:9000/x", true},
      {"http://[::1]", true},
      {"https://", false},
      {"https:///path", false},
      {"http://cloud.example.com/link", false},
      {"http://127.0.0.1.evil.com/", false},
      {"http://localhost@evil.com/", false},
      {"http://127.0.0.1:80@evil.com/", false},
      {"http://127.0.0.1:x/", false},
      {"http://127.0.0.1\\@evil.com/", false},
      {"https://cloud.example.com/a b", false},
      {"https://cloud.example.com/\n--help", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"mailto:a@b.c", false},
      {"/usr/bin/xterm", false},
      {"--help", false},
      {"x-scheme-handler://run", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_openable_web_address(c.url), c.open) << c.url;
}

// Polls up to 1000 times, 20 ms apart, for the end line, since open_in_browser returns without
// waiting for xdg-open; an empty string means the record never finished.
std::string read_when_written(const fs::path& file) {
  // xdg-open runs on its own; wait for the stand-in to have written its record.
  for (int i = 0; i < 1000; ++i) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    if (text.str().find("end\n") != std::string::npos) return text.str();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return "";
}

TEST(BrowserOpener, HandsTheAddressToXdgOpenAsOneArgumentWithoutAShell) {
  TempDir bin;
  fs::path log = bin / "args.log";
  // The script prints its argument count, then each argument in brackets, then end. An address
  // passed whole therefore shows as a count of 1 and the address unchanged.
  write_script(bin / "xdg-open", "#!/bin/sh\n{ echo \"$#\"; for a in \"$@\"; do echo \"[$a]\"; "
                                 "done; echo end; } > '" +
                                     log.string() + "'\n");
  ScopedEnv env;
  env.set("PATH", bin.path().string());
  // Shell syntax in the address stays text: had a shell seen it, `touch` would have run.
  std::string url = "https://cloud.example.com/l?a=1&b=$(touch${IFS}" + (bin / "ran").string() +
                    ");c='x'|d";
  ASSERT_TRUE(open_in_browser(url).ok());
  EXPECT_EQ(read_when_written(log), "1\n[" + url + "]\nend\n");
  // No ran marker shows that the command substitution in the address never ran.
  EXPECT_FALSE(fs::exists(bin / "ran"));
}

TEST(BrowserOpener, RefusesOtherAddressesWithoutStartingAnything) {
  TempDir bin;
  write_script(bin / "xdg-open", "#!/bin/sh\ntouch '" + (bin / "ran").string() + "'\n");
  ScopedEnv env;
  env.set("PATH", bin.path().string());
  // Each refusal happens before xdg-open is looked up, so the script on PATH never runs.
  for (const char* url : {"file:///etc/passwd", "http://cloud.example.com/", "smb://host/x"}) {
    Status s = open_in_browser(url);
    ASSERT_FALSE(s.ok()) << url;
    EXPECT_EQ(s.error().text(), "refusing to open an address that is not https") << url;
  }
  EXPECT_FALSE(fs::exists(bin / "ran"));
}

TEST(BrowserOpener, MissingXdgOpenIsAnError) {
  TempDir empty;
  ScopedEnv env;
  // A PATH holding only an empty folder leaves no xdg-open to find, and the error carries the
  // system's text for a missing file.
  env.set("PATH", empty.path().string());
  Status s = open_in_browser("https://cloud.example.com/");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().text(), "running xdg-open: No such file or directory");
}

}  // namespace
}  // namespace cairn::integration
