// The real window under a display: the page is served from the scheme with its content security
// policy, the bridge answers and rejects, events arrive, and local storage survives a restart.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "tests/support/temp_dir.h"

namespace {

std::string run_capture(const std::string& command, int* status) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  *status = pclose(pipe);
  return out;
}

bool have_display() { return std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY"); }

TEST(ShellWindow, PageRunsUnderThePolicyAndTalksThroughTheBridge) {
  if (!have_display()) GTEST_SKIP() << "no display (scripts/test.sh starts Xvfb)";
  cairn::testing::TempDir dir;
  int status = 0;
  std::string first = run_capture(std::string(SHELL_PROBE) + " " + dir.path().string(), &status);
  ASSERT_EQ(status, 0) << first;
  auto r = nlohmann::json::parse(first);
  EXPECT_EQ(r["module"], true);
  EXPECT_EQ(r["inlineBlocked"], true) << "an inline script ran: the policy header is missing";
  EXPECT_EQ(r["echo"], nlohmann::json::parse(R"({"text":"line\u2028sep é","n":3})"));
  EXPECT_EQ(r["unknown"], "Command nope not found");
  EXPECT_EQ(r["event"], nlohmann::json::parse(R"({"n":1})"));
  EXPECT_TRUE(r["stored"].is_null());

  std::string second = run_capture(std::string(SHELL_PROBE) + " " + dir.path().string(), &status);
  ASSERT_EQ(status, 0) << second;
  EXPECT_EQ(nlohmann::json::parse(second)["stored"], "kept");
}

}  // namespace

namespace {

TEST(ShellWindow, AnEventOfTheUsageWorkerReachesThePage) {
  if (!have_display()) GTEST_SKIP() << "no display (scripts/test.sh starts Xvfb)";
  cairn::testing::TempDir dir;
  // One transcript with one assistant message: the first scan rewrites its usage.
  nlohmann::json line = {
      {"type", "assistant"}, {"sessionId", "0d6c1b62-3a4b-4c5d-8e9f-0a1b2c3d4e5f"},
      {"cwd", "/nonexistent-cairn/probe"}, {"timestamp", "2026-01-05T10:00:00Z"},
      {"message",
       {{"id", "msg_1"}, {"role", "assistant"}, {"model", "claude-sonnet-4-5"},
        {"content", nlohmann::json::array({{{"type", "text"}, {"text", "hi"}}})},
        {"usage", {{"input_tokens", 10}, {"output_tokens", 5}, {"cache_creation_input_tokens", 0},
                   {"cache_read_input_tokens", 0}}}}}};
  dir.write("claude/projects/-nonexistent-cairn-probe/0d6c1b62-3a4b-4c5d-8e9f-0a1b2c3d4e5f.jsonl",
            line.dump() + "\n");
  int status = 0;
  std::string out = run_capture("CLAUDE_CONFIG_DIR=" + (dir / "claude").string() + " " +
                                    SHELL_PROBE + " " + (dir / "data").string() + " usage",
                                &status);
  ASSERT_EQ(status, 0) << out;
  auto r = nlohmann::json::parse(out);
  EXPECT_EQ(r, nlohmann::json::parse(R"({"usage":{"payload":null}})")) << out;
}

TEST(DesktopStart, UnopenableDatabaseExitsWith101AndNoWindow) {
  cairn::testing::TempDir dir;
  auto file = dir.write("not-a-folder", "x");
  int status = 0;
  // No display is needed: the database is opened before anything of the window exists.
  std::string err = run_capture("env -u DISPLAY -u WAYLAND_DISPLAY CAIRNSTONE_HOME=" +
                                    file.string() + " " + DESKTOP_BIN + " 2>&1",
                                &status);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 101);
  EXPECT_EQ(err.rfind("could not open the Cairnstone database: creating " + file.string(), 0), 0u)
      << err;
}

}  // namespace
