// Claude Code's own command-line program (pinned in tests/claude-code, installed by
// scripts/install-deps.sh) in a scratch world: HOME and CLAUDE_CONFIG_DIR in a temporary folder,
// no network traffic of its own, no self-update, and `claude` on PATH as the only one there.
#pragma once

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "app/integration/claude_program.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace cairn::testing {

struct ClaudeCodeWorld {
  TempDir home, data;
  ScopedEnv env;
  std::filesystem::path claude = CAIRN_CLAUDE_CODE;

  ClaudeCodeWorld() {
    env.set("HOME", home.path().string())
        .set("CLAUDE_CONFIG_DIR", (home / ".claude").string())
        .set("CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1")
        .set("DISABLE_AUTOUPDATER", "1")
        .set("CAIRNSTONE_HOME", data.path().string())
        .set("PATH", claude.parent_path().string() + ":/usr/bin:/bin")
        .unset("ANTHROPIC_BASE_URL")
        .unset("ANTHROPIC_API_KEY");
  }

  bool installed() const { return std::filesystem::exists(claude); }

  std::filesystem::path settings() const { return home / ".claude/settings.json"; }

  // Runs claude with the arguments and returns its standard output (empty on failure).
  std::string run(const std::vector<std::string>& args) const {
    auto out = integration::run_claude(claude, args);
    return out.ok() ? *out : std::string();
  }

  // The entry of "claude plugin list --json" with this id, or null.
  nlohmann::json plugin(const std::string& id) const {
    nlohmann::json list = nlohmann::json::parse(run({"plugin", "list", "--json"}), nullptr, false);
    if (!list.is_array()) return nullptr;
    for (const auto& e : list) {
      if (e.is_object() && e.value("id", "") == id) return e;
    }
    return nullptr;
  }
};

inline std::string slurp_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace cairn::testing
