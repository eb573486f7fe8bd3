/*
 * Checks the render policy against tables of cases: when the view composites on the GPU, how a
 * render node is found in a device folder, which start settings a machine gets, and that applying
 * them keeps values already in the environment. Each case feeds a pure function or a temporary
 * folder, so no test needs a GPU or reads the machine's /dev/dri.
 */
#include "app/shell/render_policy.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace cairn::shell {
namespace {

TEST(RenderPolicy, ComposesOnTheGpuOnlyWithOneAndNothingAskingForSoftware) {
  struct Case {
    const char* name;
    RenderFacts facts;
    bool gpu;
  };
  // Facts are {software_requested, gl_forced_software, has_render_node}: any one against the GPU
  // turns it off, so only {false, false, true} composites on it.
  const Case cases[] = {
      {"a render node, nothing asked", {false, false, true}, true},
      {"no render node (Xvfb, a virtual machine)", {false, false, false}, false},
      {"the user asks for software", {true, false, true}, false},
      {"Mesa forced to software", {false, true, true}, false},
      {"both asked, no render node", {true, true, false}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(composite_on_gpu(c.facts), c.gpu) << c.name;
}

TEST(RenderPolicy, FindsARenderNodeAmongTheDeviceFiles) {
  struct Case {
    const char* name;
    std::vector<std::string> files;
    bool found;
  };
  // The files are empty and owned by the test, so they pass the read and write check; only the
  // name decides, and "old-renderD128" fails because the prefix must start the name.
  const Case cases[] = {
      {"empty folder", {}, false},
      {"a card but no render node", {"card0", "by-path/pci-0000:00:02.0-card"}, false},
      {"a render node", {"card0", "renderD128"}, true},
      {"a name that only contains the prefix", {"old-renderD128"}, false},
  };
  for (const Case& c : cases) {
    testing::TempDir dir;
    std::filesystem::create_directories(dir.path());
    for (const std::string& f : c.files) dir.write(f, "");
    EXPECT_EQ(has_render_node(dir.path()), c.found) << c.name;
  }
  testing::TempDir dir;
  // A missing folder sets the iterator's error code, so the loop never runs and the answer is
  // false, not an exception.
  EXPECT_FALSE(has_render_node(dir / "missing")) << "a machine without /dev/dri";
}

TEST(RenderPolicy, SparesTheStartGlOnlyWhereNoProcessCouldUseAGpu) {
  struct Case {
    const char* name;
    RenderFacts facts;
    std::vector<std::string> settings;
  };
  const std::vector<std::string> software = {"GDK_GL=disable", "WEBKIT_DISABLE_DMABUF_RENDERER=1",
                                             "WEBKIT_WEB_RENDER_DEVICE_FILE=/dev/null"};
  // The settings follow has_render_node alone: the software flags neither add nor remove them.
  const Case cases[] = {
      {"a render node, nothing asked", {false, false, true}, {}},
      {"no render node (Xvfb, a virtual machine)", {false, false, false}, software},
      {"no render node, software asked as well", {true, true, false}, software},
      // The window draws in software, but a browser it starts may still use the GPU.
      {"the user asks for software on a GPU", {true, false, true}, {}},
      {"Mesa forced to software on a GPU", {false, true, true}, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    for (const StartSetting& s : software_start_settings(c.facts))
      got.push_back(std::string(s.name) + "=" + s.value);
    EXPECT_EQ(got, c.settings) << c.name;
  }
}

TEST(RenderPolicy, StartSettingsKeepWhatTheUserSet) {
  testing::ScopedEnv env;
  env.unset("CAIRN_TEST_START_UNSET").set("CAIRN_TEST_START_SET", "the user's");
  // With overwrite off, the unset name takes our value and the set one keeps the user's.
  apply_start_settings({{"CAIRN_TEST_START_UNSET", "ours"}, {"CAIRN_TEST_START_SET", "ours"}});
  EXPECT_STREQ(std::getenv("CAIRN_TEST_START_UNSET"), "ours");
  EXPECT_STREQ(std::getenv("CAIRN_TEST_START_SET"), "the user's");
}

}  // namespace
}  // namespace cairn::shell
